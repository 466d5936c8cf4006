// Session keys: generation, export into and import from the session-key buffer, combination
// of two keys, and the context's file key.
#include "cca_session.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "capi/capi_error.h"
#include "cca_error.h"
#include "cca_session_layout.h"
#include "cca_session_secret.h"

namespace zdms {

namespace {

constexpr uint32_t kErrInvalidHandle = 6;  // ERROR_INVALID_HANDLE

// Cleanses the secret when it goes out of scope.
struct SecretBuffer {
  uint8_t bytes[kKeyExportSecretSize] = {};
  ~SecretBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

void destroy_key(CCA_HKEY handle) { delete key_of(handle); }

// Tests the handle against 0 and nothing more. A handle is the key's own address cast to an
// integer (hand_out_key), so a nonzero one must come from this module and must not have been
// destroyed yet, because callers go on to dereference it through key_of.
bool check_key(CryptoApiContext *ctx, CCA_HKEY handle, uint16_t code, const char *arg,
               const char *failing_call, const char *operation) {
  if (handle) return true;
  zv::capi::set_last_error(kErrInvalidHandle);
  RecordCcaError(ctx, true, code, arg, nullptr, failing_call, operation);
  return false;
}

// The secret is hashed with the context's hash algorithm, a key of key_alg is derived from the
// hash, and that key is then switched to export_alg. CCA_get_session and CCA_put_session both come
// here, so a buffer imports again when the secret and these three context settings are the same as
// at export.
zv::capi::GostKeyPtr make_export_key(CryptoApiContext *ctx, const char *operation) {
  // Wiped by the destructor on each return below, failed ones included.
  SecretBuffer secret;
  if (load_key_export_secret(secret.bytes) != 0) {
    RecordCcaError(ctx, false, 0x404F, kKeyExportSecretVariable, "environment",
                   "load_key_export_secret()", operation);
    return nullptr;
  }
  auto hash = zv::capi::KeyHash::create(ctx->hash_alg);
  if (!hash) {
    RecordCcaError(ctx, true, 0x4035, nullptr, nullptr, "CryptCreateHash()", operation);
    return nullptr;
  }
  if (!hash->add(secret.bytes, sizeof secret.bytes)) {
    RecordCcaError(ctx, true, 0x4036, nullptr, nullptr, "CryptHashData()", operation);
    return nullptr;
  }
  auto kek = hash->derive(ctx->key_alg);
  if (!kek) {
    RecordCcaError(ctx, true, 0x403A, nullptr, nullptr, "CryptDeriveKey()", operation);
    return nullptr;
  }
  if (!zv::capi::set_gost_key_alg(*kek, ctx->export_alg)) {
    RecordCcaError(ctx, true, 0x403B, "KP_ALGID", nullptr, "CryptSetKeyParam()", operation);
    return nullptr;
  }
  return kek;
}

// The IV is not part of the wrapped blob, so it is set separately once the key exists. If it is
// refused, the unwrapped key is destroyed with k and the caller gets null. CCA_decrypt_file uses
// this too, with the caller's key as kek.
zv::capi::GostKeyPtr import_wrapped_key(CryptoApiContext *ctx, const zv::capi::GostKey &kek,
                                        ByteSpan key_blob, ByteSpan iv, const char *operation) {
  zv::capi::GostKeyPtr k = zv::capi::unwrap_gost_key(kek, key_blob.data, key_blob.size);
  if (!k) {
    RecordCcaError(ctx, true, 0x403D, nullptr, nullptr, "CryptImportKey()", operation);
    return nullptr;
  }
  if (!zv::capi::set_gost_key_iv(*k, iv.data, iv.size)) {
    RecordCcaError(ctx, true, 0x403B, "KP_IV", nullptr, "CryptSetKeyParam()", operation);
    return nullptr;
  }
  return k;
}

// value must have room for kImitationBufferSize bytes; the array bound in the signature does not
// enforce it. *value_length is cleared first, so it stays 0 after a failure.
int impr_data(CryptoApiContext *ctx, const uint8_t *data, size_t length,
              const zv::capi::GostKey &key, uint8_t value[kImitationBufferSize],
              size_t *value_length, const char *operation) {
  *value_length = 0;
  // One MAC algorithm is implemented. A context set to another is turned down before any data is
  // processed.
  if (ctx->imit_alg != zv::capi::kCalgG28147Imit) {
    zv::capi::set_last_error(zv::capi::kNteBadAlgid);
    RecordCcaError(ctx, true, 0x4035, nullptr, nullptr, "CryptCreateHash()", operation);
    return -1;
  }
  // The engine's MAC is keyed, fed and read in one go: its failure is the hashing step's.
  if (!zv::capi::gost_imitation(key, data, length, value)) {
    RecordCcaError(ctx, true, 0x4036, nullptr, nullptr, "CryptHashData()", operation);
    return -1;
  }
  *value_length = zv::capi::kGostImitSize;
  return 0;
}

// Runs after decryption: the value is computed again from the recovered plaintext and compared
// with the one stored in the block. The decryption functions hand out the plaintext after this
// returns 0, so a wrong key or altered data ends here.
int check_imitation(CryptoApiContext *ctx, const uint8_t *plain, size_t length,
                    const zv::capi::GostKey &key, const uint8_t *stored, size_t stored_length,
                    const char *operation) {
  uint8_t computed[kImitationBufferSize];
  size_t computed_length = 0;
  if (impr_data(ctx, plain, length, key, computed, &computed_length, operation) != 0) return -1;
  // The lengths are compared first because CRYPTO_memcmp reads computed_length bytes from stored,
  // which would run past a shorter stored value.
  if (stored_length != computed_length || CRYPTO_memcmp(computed, stored, computed_length) != 0) {
    RecordCcaError(ctx, false, 0x4043, nullptr, nullptr, "memcmp(impr_r,impr,len_impr)", operation);
    return -1;
  }
  return 0;
}

}  // namespace zdms

namespace {

using zdms::key_of;
using zv::capi::GostKeyPtr;

}  // namespace

extern "C" {

// On success the caller owns the handle and gives it back through CCA_session_free. After a failed
// generation *key is 0, which that function accepts.
ZV_EXPORT int CCA_create_session(CryptoApiContext *ctx, CCA_HKEY *key) {
  if (!ctx || !key) return -1;
  *key = 0;
  GostKeyPtr k = zv::capi::generate_gost_key(ctx->key_alg);
  if (!k) {
    RecordCcaError(ctx, true, 0x4039, nullptr, nullptr, "CryptGenKey()", "CCA_create_session()");
    return -1;
  }
  *key = zdms::hand_out_key(std::move(k));
  return 0;
}

// Returns 0 whatever it is given. The context's file key is left alone, since CCA_file_session
// lends out that very handle and destroying it here would leave ctx->CryptFileKey dangling.
ZV_EXPORT int CCA_session_free(CryptoApiContext *ctx, CCA_HKEY key) {
  if (key && !(ctx && key == ctx->CryptFileKey)) zdms::destroy_key(key);
  return 0;
}

// Session-key buffer: L (u32 little-endian) | the key's IV (L bytes) | the key wrapped under
// the key-export key (zv::capi::wrap_gost_key: algorithm, UKM, encrypted key, MAC; 48 bytes).
ZV_EXPORT int CCA_get_session(CryptoApiContext *ctx, CCA_HKEY key, BYTE **buffer, DWORD *length) {
  constexpr const char *kOp = "CCA_get_session()";
  if (!ctx || !buffer || !length) return -1;
  *buffer = nullptr;
  *length = 0;
  if (!zdms::check_key(ctx, key, 0x403E, "KP_IV", "CryptGetKeyParam()", kOp)) return -1;
  const zv::capi::GostKey &k = *key_of(key);
  const uint32_t iv_length = zv::capi::kGostIvSize;
  // Room is taken for the largest key blob, but the length reported covers just the bytes used.
  // With an 8-byte IV and the 48-byte wrapped key, 8 + 4 + 1024 = 1036 bytes are allocated and 4 +
  // 8 + 48 = 60 reported.
  auto *out = static_cast<BYTE *>(std::calloc(iv_length + 4 + zdms::kMaxKeyBlobLength, 1));
  if (!out) {
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, true, 0x4009, nullptr, nullptr, "malloc", kOp);
    return -1;
  }
  zdms::put_length(out, iv_length);
  std::memcpy(out + 4, k.iv, iv_length);
  GostKeyPtr kek = zdms::make_export_key(ctx, kOp);
  // A null kek has already had its error recorded by make_export_key, so a second one is added for
  // a failed wrap alone. The block is cleansed before it is freed because it may hold part of the
  // output.
  if (!kek || !zv::capi::wrap_gost_key(*kek, k, out + 4 + iv_length)) {
    if (kek) RecordCcaError(ctx, true, 0x403C, nullptr, nullptr, "CryptExportKey()", kOp);
    OPENSSL_cleanse(out, iv_length + 4 + zdms::kMaxKeyBlobLength);
    std::free(out);
    return -1;
  }
  *buffer = out;
  *length = DWORD(4 + iv_length + zv::capi::kWrappedKeySize);
  return 0;
}

ZV_EXPORT int CCA_put_session(CryptoApiContext *ctx, const BYTE *buffer, DWORD length,
                              CCA_HKEY *key) {
  constexpr const char *kOp = "CCA_put_session()";
  if (!ctx || !key) return -1;
  *key = 0;
  zdms::SessionKeyParts parts;
  // The parts point into the caller's buffer and nothing is copied, so the buffer must stay
  // unchanged until the import below is done. A null buffer is refused here as well.
  if (!zdms::split_session_key(buffer, length, parts)) {
    RecordCcaError(ctx, false, 0x403F, nullptr, nullptr,
                   "((len_sp+4>= SessionLength)||(len_sp>MAX_SP))", kOp);
    return -1;
  }
  GostKeyPtr kek = zdms::make_export_key(ctx, kOp);
  if (!kek) return -1;
  GostKeyPtr k = zdms::import_wrapped_key(ctx, *kek, parts.key_blob, parts.iv, kOp);
  if (!k) return -1;
  *key = zdms::hand_out_key(std::move(k));
  return 0;
}

// A key whose bytes are the GOST R 34.11-94 hash of key 1's and then key 2's bytes, with key
// 1's IV.
ZV_EXPORT int CCA_xor_session(CryptoApiContext *ctx, CCA_HKEY key1, CCA_HKEY key2, CCA_HKEY *key) {
  constexpr const char *kOp = "CCA_xor_session()";
  if (!ctx || !key) return -1;
  *key = 0;
  // Key 1 is checked under the IV step's code because its IV is needed at the end.
  if (!zdms::check_key(ctx, key1, 0x403E, "KP_IV", "CryptGetKeyParam()", kOp)) return -1;
  auto hash = zv::capi::KeyHash::create(ctx->hash_alg);
  if (!hash) {
    RecordCcaError(ctx, true, 0x4035, nullptr, nullptr, "CryptCreateHash()", kOp);
    return -1;
  }
  if (!hash->add_key(*key_of(key1))) {
    RecordCcaError(ctx, true, 0x4040, "hKey1", nullptr, "CryptHashSessionKey()", kOp);
    return -1;
  }
  // Checked after key 1 has been hashed, so when key 2 is 0 an earlier failure of the hash or of
  // key 1 is the one recorded.
  if (!zdms::check_key(ctx, key2, 0x4040, "hKey2", "CryptHashSessionKey()", kOp)) return -1;
  if (!hash->add_key(*key_of(key2))) {
    RecordCcaError(ctx, true, 0x4040, "hKey2", nullptr, "CryptHashSessionKey()", kOp);
    return -1;
  }
  GostKeyPtr k = hash->derive(ctx->key_alg);
  if (!k) {
    RecordCcaError(ctx, true, 0x403A, nullptr, nullptr, "CryptDeriveKey()", kOp);
    return -1;
  }
  // Key 1 supplies the IV and is also hashed first, so swapping the two arguments gives a
  // different key. Both sides must pass them in the same order.
  const zv::capi::GostKey &k1 = *key_of(key1);
  if (!zv::capi::set_gost_key_iv(*k, k1.iv, sizeof k1.iv)) {
    RecordCcaError(ctx, true, 0x403B, "KP_IV", nullptr, "CryptSetKeyParam()", kOp);
    return -1;
  }
  *key = zdms::hand_out_key(std::move(k));
  return 0;
}

// Lends the context's own handle, not a copy. It stays valid until CCA_set_file_session replaces
// or clears the key. With no file key set, *key is 0 and the call fails.
ZV_EXPORT int CCA_file_session(CryptoApiContext *ctx, CCA_HKEY *key) {
  if (!ctx || !key) return -1;
  *key = ctx->CryptFileKey;
  if (!ctx->CryptFileKey) {
    RecordCcaError(ctx, false, 0x4045, nullptr, nullptr, "(!ctx->CryptFileKey)",
                   "CCA_file_session()");
    return -1;
  }
  return 0;
}

// The context stores a duplicate, so the caller still owns the key passed in. Passing 0 clears the
// file key.
ZV_EXPORT int CCA_set_file_session(CryptoApiContext *ctx, CCA_HKEY key) {
  if (!ctx) return -1;
  // Setting the current file key again must do nothing: going on would destroy the key behind the
  // handle the caller has just passed.
  if (key && key == ctx->CryptFileKey) return 0;
  CCA_HKEY copy = 0;
  if (key) {
    GostKeyPtr k = zv::capi::duplicate_gost_key(*key_of(key));
    if (!k) {
      RecordCcaError(ctx, true, 0x4046, nullptr, nullptr, "CryptDuplicateKey()",
                     "CCA_set_file_session()");
      return -1;
    }
    copy = zdms::hand_out_key(std::move(k));
  }
  // The old key goes once the duplicate exists, so a failed duplication leaves the previous file
  // key in place. Handles lent earlier by CCA_file_session become invalid here.
  zdms::destroy_key(ctx->CryptFileKey);
  ctx->CryptFileKey = copy;
  return 0;
}

}  // extern "C"
