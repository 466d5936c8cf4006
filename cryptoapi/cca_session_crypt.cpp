// The session and file encryption formats (layouts in cca_session_layout.h): GOST 28147-89
// CFB encryption under a session key or a fresh data key, the IV and the imitation value of
// the plaintext appended, and for files the data key wrapped under the caller's key.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "cca_error.h"
#include "cca_session.h"
#include "cca_session_layout.h"

namespace {

using zdms::key_of;
using zv::capi::GostKey;
using zv::capi::GostKeyPtr;

// An output block being built: Length + 8 zeroed bytes, cleansed and freed unless handed out.
class OutBlock {
 public:
  ~OutBlock() {
    if (data_) {
      OPENSSL_cleanse(data_, size_);
      std::free(data_);
    }
  }
  // false with 0x4009 recorded when the size does not fit a blob or cannot be had.
  bool allocate(CryptoApiContext *ctx, size_t length, const char *operation) {
    if (length <= UINT32_MAX) data_ = static_cast<uint8_t *>(std::calloc(length + 8, 1));
    if (!data_) {
      zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
      RecordCcaError(ctx, true, 0x4009, nullptr, nullptr, "malloc", operation);
      return false;
    }
    size_ = length + 8;
    return true;
  }
  uint8_t *data() { return data_; }
  // Appends a field and then its u32 length at *pos.
  void put_field(size_t &pos, const uint8_t *bytes, size_t length) {
    std::memcpy(data_ + pos, bytes, length);
    zdms::put_length(data_ + pos + length, uint32_t(length));
    pos += length + 4;
  }
  void hand_out(CcaBlob *out, size_t length) {
    out->Data = data_;
    out->Length = DWORD(length);
    data_ = nullptr;
  }

 private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

bool valid_blob(const CcaBlob *b) { return b && (b->Length == 0 || b->Data); }

// KP_ALGID of the caller's key: set to the export algorithm when it differs.
bool make_wrapping_key(CryptoApiContext *ctx, CCA_HKEY wrap_key, const char *operation) {
  if (!zdms::check_key(ctx, wrap_key, 0x403E, "KP_ALGID", "CryptGetKeyParam()", operation))
    return false;
  GostKey &k = *key_of(wrap_key);
  if (k.alg != ctx->export_alg && !zv::capi::set_gost_key_alg(k, ctx->export_alg)) {
    RecordCcaError(ctx, true, 0x403B, "KP_ALGID", nullptr, "CryptSetKeyParam()", operation);
    return false;
  }
  return true;
}

// Ciphertext, key and stored imitation value to plaintext in out; 0 or -1 (0x4042, 0x4043).
int decrypt_and_check(CryptoApiContext *ctx, const zdms::ByteSpan &ciphertext, const GostKey &k,
                      const zdms::ByteSpan &imitation, CcaBlob *out, const char *operation) {
  OutBlock plain;
  if (!plain.allocate(ctx, ciphertext.size, operation)) return -1;
  if (!zv::capi::gost_crypt(k, false, ciphertext.data, plain.data(), ciphertext.size)) {
    RecordCcaError(ctx, true, 0x4042, nullptr, nullptr, "CryptDecrypt()", operation);
    return -1;
  }
  if (zdms::check_imitation(ctx, plain.data(), ciphertext.size, k, imitation.data, imitation.size,
                            operation) != 0)
    return -1;
  plain.hand_out(out, ciphertext.size);
  return 0;
}

}  // namespace

extern "C" {

// Each block gets its own random IV under the session key: the same key and IV for every
// block would repeat the CFB key stream. The IV travels in the block; the caller's key is
// not changed.
ZV_EXPORT int CCA_encrypt_session(CryptoApiContext *ctx, const CcaBlob *data, CCA_HKEY key, void *,
                                  CcaBlob *block) {
  constexpr const char *kOp = "CCA_encrypt_session()";
  if (!ctx || !valid_blob(data) || !block) return -1;
  *block = CcaBlob{nullptr, 0};
  if (!zdms::check_key(ctx, key, 0x403E, "KP_IV", "CryptGetKeyParam()", kOp)) return -1;
  GostKeyPtr k = zv::capi::duplicate_gost_key(*key_of(key));
  uint8_t iv[zv::capi::kGostIvSize];
  if (!k || !zv::capi::random_bytes(iv, sizeof iv) ||
      !zv::capi::set_gost_key_iv(*k, iv, sizeof iv)) {
    RecordCcaError(ctx, true, 0x403E, "KP_IV", nullptr, "CryptGetKeyParam()", kOp);
    return -1;
  }
  const size_t c = data->Length;
  const size_t total = c + sizeof iv + 4 + zv::capi::kGostImitSize + 4;
  OutBlock out;
  if (!out.allocate(ctx, total, kOp)) return -1;
  if (!zv::capi::gost_crypt(*k, true, data->Data, out.data(), c)) {
    RecordCcaError(ctx, true, 0x4041, nullptr, nullptr, "CryptEncrypt()", kOp);
    return -1;
  }
  uint8_t imitation[zdms::kImitationBufferSize];
  size_t m = 0;
  if (zdms::impr_data(ctx, data->Data, c, *k, imitation, &m, kOp) != 0) return -1;
  size_t pos = c;
  out.put_field(pos, k->iv, sizeof k->iv);
  out.put_field(pos, imitation, m);
  out.hand_out(block, pos);
  return 0;
}

ZV_EXPORT int CCA_decrypt_session(CryptoApiContext *ctx, const CcaBlob *block, CCA_HKEY key, void *,
                                  CcaBlob *data) {
  constexpr const char *kOp = "CCA_decrypt_session()";
  if (!ctx || !valid_blob(block) || !data) return -1;
  *data = CcaBlob{nullptr, 0};
  zdms::SessionBlockParts parts;
  if (!zdms::split_session_block(block->Data, block->Length, parts)) {
    RecordCcaError(ctx, false, 0x4044, nullptr, nullptr, "crypt_struct_error", kOp);
    return -1;
  }
  if (!zdms::check_key(ctx, key, 0x403B, "KP_IV", "CryptSetKeyParam()", kOp)) return -1;
  GostKeyPtr k = zv::capi::duplicate_gost_key(*key_of(key));
  if (!k || !zv::capi::set_gost_key_iv(*k, parts.iv.data, parts.iv.size)) {
    RecordCcaError(ctx, true, 0x403B, "KP_IV", nullptr, "CryptSetKeyParam()", kOp);
    return -1;
  }
  return decrypt_and_check(ctx, parts.ciphertext, *k, parts.imitation, data, kOp);
}

ZV_EXPORT int CCA_encrypt_file(CryptoApiContext *ctx, const CcaBlob *data, CCA_HKEY wrap_key,
                               CcaBlob *block) {
  constexpr const char *kOp = "CCA_encrypt_file()";
  if (!ctx || !valid_blob(data) || !block) return -1;
  *block = CcaBlob{nullptr, 0};
  GostKeyPtr k = zv::capi::generate_gost_key(ctx->key_alg);
  if (!k) {
    RecordCcaError(ctx, true, 0x4039, nullptr, nullptr, "CryptGenKey()", kOp);
    return -1;
  }
  const size_t c = data->Length;
  const size_t total =
      c + zv::capi::kWrappedKeySize + 4 + sizeof k->iv + 4 + zv::capi::kGostImitSize + 4;
  OutBlock out;
  if (!out.allocate(ctx, total, kOp)) return -1;
  if (!zv::capi::gost_crypt(*k, true, data->Data, out.data(), c)) {
    RecordCcaError(ctx, true, 0x4041, nullptr, nullptr, "CryptEncrypt()", kOp);
    return -1;
  }
  if (!make_wrapping_key(ctx, wrap_key, kOp)) return -1;
  uint8_t wrapped[zv::capi::kWrappedKeySize];
  if (!zv::capi::wrap_gost_key(*key_of(wrap_key), *k, wrapped)) {
    RecordCcaError(ctx, true, 0x403C, nullptr, nullptr, "CryptExportKey()", kOp);
    return -1;
  }
  uint8_t imitation[zdms::kImitationBufferSize];
  size_t m = 0;
  if (zdms::impr_data(ctx, data->Data, c, *k, imitation, &m, kOp) != 0) return -1;
  size_t pos = c;
  out.put_field(pos, wrapped, sizeof wrapped);
  out.put_field(pos, k->iv, sizeof k->iv);
  out.put_field(pos, imitation, m);
  out.hand_out(block, pos);
  return 0;
}

ZV_EXPORT int CCA_decrypt_file(CryptoApiContext *ctx, const CcaBlob *block, CCA_HKEY wrap_key,
                               CcaBlob *data) {
  constexpr const char *kOp = "CCA_decrypt_file()";
  if (!ctx || !valid_blob(block) || !data) return -1;
  *data = CcaBlob{nullptr, 0};
  zdms::FileBlockParts parts;
  if (!zdms::split_file_block(block->Data, block->Length, parts)) {
    RecordCcaError(ctx, false, 0x4044, nullptr, nullptr, "crypt_struct_error", kOp);
    return -1;
  }
  if (!make_wrapping_key(ctx, wrap_key, kOp)) return -1;
  GostKeyPtr k = zdms::import_wrapped_key(ctx, *key_of(wrap_key), parts.key_blob, parts.iv, kOp);
  if (!k) return -1;
  return decrypt_and_check(ctx, parts.ciphertext, *k, parts.imitation, data, kOp);
}

}  // extern "C"
