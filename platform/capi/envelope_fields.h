// Reads from a DER-encoded enveloped message the fields its opening needs and OpenSSL does not
// hand out: each recipient's encrypted key and the content cipher with its parameters. Only the
// definite-length encoding is read; anything else answers false and the caller takes the general
// path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::capi {

struct DerSpan {
  const uint8_t *data = nullptr;
  size_t size = 0;
};

struct EnvelopeFields {
  // Per recipient, in the message's order; empty for recipients other than key transport.
  std::vector<DerSpan> encrypted_keys;
  DerSpan cipher_oid;     // content encryption algorithm, the OID's content octets
  DerSpan cipher_params;  // its parameters, the whole element (empty when absent)
};

// Recipients beyond this number are not read (the message takes the general path).
constexpr size_t kMaxEnvelopeRecipients = 1024;

bool read_envelope_fields(const uint8_t *der, size_t length, EnvelopeFields &out);

// GOST 28147-89 parameters: SEQUENCE { iv OCTET STRING (8), encryptionParamSet OID }; param_oid
// gets the OID's content octets.
bool read_gost89_params(DerSpan params, uint8_t iv[8], DerSpan &param_oid);

}  // namespace zv::capi
