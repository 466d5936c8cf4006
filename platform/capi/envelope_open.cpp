#include "capi/envelope_open.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <vector>

#include "capi/envelope_fields.h"
#include "capi/gost89_decrypt.h"

namespace zv::capi {

namespace {

constexpr size_t kKeySize = 32;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// The NID of an OID given by its content octets; NID_undef when OpenSSL does not know it.
int nid_of(DerSpan oid_content) {
  if (oid_content.size == 0 || oid_content.size > 64) return NID_undef;
  // d2i wants the whole encoding: the tag and length go in front of the content.
  std::vector<unsigned char> der = {0x06, uint8_t(oid_content.size)};
  der.insert(der.end(), oid_content.data, oid_content.data + oid_content.size);
  const unsigned char *p = der.data();
  ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, long(der.size()));
  int nid = obj ? OBJ_obj2nid(obj) : NID_undef;
  ASN1_OBJECT_free(obj);
  return nid;
}

// Unwraps the content key of recipient ri (encrypted_key) with the private key, as CMS does
// for key transport.
bool unwrap_key(CMS_RecipientInfo *ri, DerSpan encrypted_key, EVP_PKEY *key,
                uint8_t out[kKeySize]) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> pctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t n = 0;
  if (!pctx || EVP_PKEY_decrypt_init(pctx.get()) <= 0 ||
      EVP_PKEY_CTX_ctrl(pctx.get(), -1, EVP_PKEY_OP_DECRYPT, EVP_PKEY_CTRL_CMS_DECRYPT, 0, ri) <=
          0 ||
      EVP_PKEY_decrypt(pctx.get(), nullptr, &n, encrypted_key.data, encrypted_key.size) <= 0 ||
      n < kKeySize || n > 4096)
    return false;
  std::vector<uint8_t> buf(n);
  bool ok =
      EVP_PKEY_decrypt(pctx.get(), buf.data(), &n, encrypted_key.data, encrypted_key.size) > 0 &&
      n == kKeySize;
  if (ok) std::copy(buf.begin(), buf.begin() + kKeySize, out);
  OPENSSL_cleanse(buf.data(), buf.size());
  return ok;
}

// The first key-transport recipient that names cert; -1 when none does or when the message
// has recipients of other kinds (those take the general path).
int recipient_for(CMS_ContentInfo *cms, const Certificate &cert, size_t expected_count) {
  STACK_OF(CMS_RecipientInfo) *ris = CMS_get0_RecipientInfos(cms);
  if (!ris || size_t(sk_CMS_RecipientInfo_num(ris)) != expected_count) return -1;
  int found = -1;
  for (int i = 0; i < sk_CMS_RecipientInfo_num(ris); ++i) {
    CMS_RecipientInfo *ri = sk_CMS_RecipientInfo_value(ris, i);
    if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) return -1;
    if (found < 0 && CMS_RecipientInfo_ktri_cert_cmp(ri, cert.get()) == 0) found = i;
  }
  return found;
}

}  // namespace

OwnOpen open_envelope_own(CMS_ContentInfo *cms, const uint8_t *der, size_t length,
                          const Certificate &cert, EVP_PKEY *key,
                          const std::function<bool(const uint8_t *, size_t)> &take) {
  EnvelopeFields fields;
  uint8_t iv[8];
  DerSpan param_oid;
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_enveloped ||
      !read_envelope_fields(der, length, fields) ||
      nid_of(fields.cipher_oid) != NID_id_Gost28147_89 ||
      !read_gost89_params(fields.cipher_params, iv, param_oid))
    return OwnOpen::kNotTaken;
  const int param_nid = nid_of(param_oid);
  ASN1_OCTET_STRING **content = CMS_get0_content(cms);
  const int index = recipient_for(cms, cert, fields.encrypted_keys.size());
  if (!gost89_own_param_set(param_nid) || !content || !*content || (*content)->length < 0 ||
      index < 0 || fields.encrypted_keys[size_t(index)].size == 0)
    return OwnOpen::kNotTaken;
  CMS_RecipientInfo *ri = sk_CMS_RecipientInfo_value(CMS_get0_RecipientInfos(cms), index);
  uint8_t cek[kKeySize];
  bool unwrapped = unwrap_key(ri, fields.encrypted_keys[size_t(index)], key, cek);
  ERR_clear_error();
  if (!unwrapped) return OwnOpen::kNotTaken;
  // Decrypted where it stands: the parse's copy of the content is not needed otherwise, so the
  // message never stands in memory a third time.
  uint8_t *data = (*content)->data;
  const size_t n = size_t((*content)->length);
  bool ok = gost89_cfb_decrypt(param_nid, cek, iv, data, data, n);
  OPENSSL_cleanse(cek, sizeof cek);
  if (!ok) {
    OPENSSL_cleanse(data, n);
    return OwnOpen::kFailed;
  }
  ok = take(data, n);
  OPENSSL_cleanse(data, n);
  return ok ? OwnOpen::kOpened : OwnOpen::kRefused;
}

}  // namespace zv::capi
