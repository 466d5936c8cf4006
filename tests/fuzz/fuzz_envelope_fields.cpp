// The enveloped-message field reader on arbitrary bytes: it must stay inside the input and
// hand out only spans that lie within it.
#include <cstdint>
#include <cstdlib>

#include "capi/envelope_fields.h"

namespace {

void check_inside(const zv::capi::DerSpan &s, const uint8_t *data, size_t size) {
  if (s.size == 0) return;
  if (s.data < data || s.data + s.size > data + size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::capi::EnvelopeFields fields;
  if (zv::capi::read_envelope_fields(data, size, fields)) {
    for (const auto &k : fields.encrypted_keys) check_inside(k, data, size);
    check_inside(fields.cipher_oid, data, size);
    check_inside(fields.cipher_params, data, size);
  }
  // The parameter reader on the same bytes as a parameters element.
  uint8_t iv[8];
  zv::capi::DerSpan oid;
  if (zv::capi::read_gost89_params({data, size}, iv, oid)) check_inside(oid, data, size);
  return 0;
}
