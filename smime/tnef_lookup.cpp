// MHA_get_smime_from_tnef: finds the embedded S/MIME message of a TNEF blob and reads the
// protection bits from its outer header. The blob comes from outside: every offset and
// length is checked against the blob's size before it is read.
#include "tnef_lookup.h"

#include <cstring>
#include <string_view>

#include "decoder_lines.h"
#include "decoder_outer.h"
#include "smime_errors.h"
#include "tmrsmime.h"

namespace smime {
namespace {

constexpr std::string_view kMimeVersion = "MIME-Version: 1.0";
constexpr std::string_view kContentType = "Content-Type:";
constexpr size_t kLengthField = 4;

}  // namespace

bool find_tnef_message(const uint8_t *data, size_t n, TnefMessage &out) {
  out = TnefMessage{};
  if (data == nullptr) return false;
  std::string_view blob(reinterpret_cast<const char *>(data), n);
  size_t start = blob.find(kMimeVersion);
  if (start == std::string_view::npos) start = blob.find(kContentType);
  if (start == std::string_view::npos) return false;
  size_t length = 0;
  if (start > kLengthField) {
    const uint8_t *p = data + start - kLengthField;
    length = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
  }
  // start < n here, so n - start cannot wrap; start + length could.
  if (length > n - start) return false;
  out.start = start;
  out.length = length;
  return true;
}

}  // namespace smime

using namespace smime;

extern "C" {

ZV_EXPORT int MHA_get_smime_from_tnef(MHA_CTX *context, const MHA_SMIME *tnef, MHA_SMIME *out,
                                      int *flags) {
  if (out != nullptr) std::memset(out, 0, sizeof *out);
  if (flags != nullptr) *flags = 0;
  if (tnef == nullptr || out == nullptr) return 0;
  TnefMessage found;
  if (!find_tnef_message(tnef->Data, tnef->Length, found)) return 0;
  // The record borrows the caller's blob; the header is read in place, never past length.
  out->Data = tnef->Data + found.start;
  out->Length = DWORD(found.length);
  Cursor cursor{out->Data, found.length};
  int32_t bits = 0;
  if (read_smime_header(context, nullptr, cursor, bits) != 0) {
    push_step("read_smime_header", "MHA_get_smime_from_tnef");
    std::memset(out, 0, sizeof *out);
    return 0;
  }
  if (flags != nullptr) *flags = bits;
  return 0;
}

}  // extern "C"
