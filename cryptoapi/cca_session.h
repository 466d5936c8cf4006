// Session keys of the module: the key handles handed to callers, the key-encryption key of
// session-key export and import, and the imitation value. Shared by the session-key exports
// and the session and file encryption formats.
#pragma once
#include <cstddef>
#include <cstdint>

#include "capi/gost_key.h"
#include "cca_context.h"
#include "cca_session_layout.h"

namespace zdms {

// Imitation values are read into a buffer of this size (HP_HASHVAL).
constexpr size_t kImitationBufferSize = 256;

inline zv::capi::GostKey *key_of(CCA_HKEY handle) {
  return reinterpret_cast<zv::capi::GostKey *>(handle);
}
// The handle of a key given to the caller (or to the context); 0 for none.
inline CCA_HKEY hand_out_key(zv::capi::GostKeyPtr key) {
  return reinterpret_cast<CCA_HKEY>(key.release());
}
// Destroys the key behind a handle; 0 is accepted.
void destroy_key(CCA_HKEY handle);

// Records the step's error with ERROR_INVALID_HANDLE when the handle is 0: true when it is not.
bool check_key(CryptoApiContext *ctx, CCA_HKEY handle, uint16_t code, const char *arg,
               const char *failing_call, const char *operation);

// The key-encryption key of session-key export and import: derived from a GOST R 34.11-94
// hash of the key-export secret, its algorithm set to the context's export algorithm. Null
// with the error recorded (0x404F, 0x4035, 0x4036, 0x403A, 0x403B).
zv::capi::GostKeyPtr make_export_key(CryptoApiContext *ctx, const char *operation);

// The key wrapped in key_blob, unwrapped under kek, with its IV set: null with the error
// recorded (0x403D when the blob does not unwrap, 0x403B when the IV is refused).
zv::capi::GostKeyPtr import_wrapped_key(CryptoApiContext *ctx, const zv::capi::GostKey &kek,
                                        ByteSpan key_blob, ByteSpan iv, const char *operation);

// The imitation value of the data under the key (impr_data): 0 with *length bytes in value,
// or -1 with the error recorded (0x4035, 0x4036, 0x4037).
int impr_data(CryptoApiContext *ctx, const uint8_t *data, size_t length,
              const zv::capi::GostKey &key, uint8_t value[kImitationBufferSize],
              size_t *value_length, const char *operation);

// The imitation value of plaintext compared with a stored one over the stored value's whole
// length, in constant time; a stored value of another length is a mismatch. 0, or -1 with
// 0x4043 (or the error of impr_data) recorded.
int check_imitation(CryptoApiContext *ctx, const uint8_t *plain, size_t length,
                    const zv::capi::GostKey &key, const uint8_t *stored, size_t stored_length,
                    const char *operation);

}  // namespace zdms
