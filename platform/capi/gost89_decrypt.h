// GOST 28147-89 cipher feedback decryption of enveloped content, as the engine's gost89 cipher
// does it for the parameter set the envelope names: our own table-driven code for the sets
// the engine offers, the engine's cipher for any other.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zv::capi {

// true when the parameter set (an OpenSSL NID) is decrypted by our own code.
bool gost89_own_param_set(int param_nid);

// Decrypts n bytes; in and out may be the same buffer. False when the parameter set is unknown
// to both (the crypto layer's last error is not set here).
bool gost89_cfb_decrypt(int param_nid, const uint8_t key[32], const uint8_t iv[8],
                        const uint8_t *in, uint8_t *out, size_t n);

// The same through the engine's cipher only.
bool gost89_cfb_decrypt_engine(int param_nid, const uint8_t key[32], const uint8_t iv[8],
                               const uint8_t *in, uint8_t *out, size_t n);

}  // namespace zv::capi
