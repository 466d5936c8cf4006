/*
 * Signs, verifies, encrypts and opens CMS messages and reads the identities in them, all through
 * OpenSSL's CMS calls. Failures mostly go through fail, which empties OpenSSL's error queue and
 * sets the layer's own last error. Verification first tries a digest remembered on the calling
 * thread and runs CMS_verify only when that does not apply; opening first asks open_envelope_own
 * and falls back to CMS_decrypt in the same way. Signing and enveloping build a partial message,
 * add the signer or the recipients, and only then let CMS_final process the content.
 */
#include "capi/cms.h"

#include <openssl/buffer.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

#include "capi/capi_error.h"
#include "capi/digest_ahead.h"
#include "capi/envelope_open.h"
#include "capi/gost94_cryptopro.h"
#include "capi/gost_engine.h"

namespace zv::capi {

namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Returns false so that a bool function can end with return fail(code). The queue is emptied
// because cms_verify picks its error code from the oldest queued entry, which must not come from
// an earlier call.
bool fail(uint32_t code) {
  ERR_clear_error();
  set_last_error(code);
  return false;
}

// OpenSSL's memory BIOs take an int length: larger blocks are refused, not truncated.
constexpr size_t kMaxBlock = size_t(INT32_MAX);

// Null means failure, with the last error already set, so callers return without setting another
// one.
CmsPtr decode_cms(const uint8_t *der, size_t length) {
  if (!der || length > kMaxBlock) {
    fail(kErrInvalidParameter);
    return nullptr;
  }
  // d2i moves the pointer it is given past what it read, so it gets a copy and der stays put.
  const unsigned char *p = der;
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, long(length)));
  if (!cms) fail(kCryptAsn1BadTag);
  return cms;
}

// Encodes twice: the first pass with a null target only measures, the second writes into the
// buffer of that size. On a failed measurement out is left as it was.
bool encode_cms(CMS_ContentInfo *cms, Bytes &out) {
  int n = i2d_CMS_ContentInfo(cms, nullptr);
  if (n <= 0) return fail(kNteFail);
  out.resize(size_t(n));
  unsigned char *p = out.data();
  i2d_CMS_ContentInfo(cms, &p);
  return true;
}

// The same measure-then-write pair as encode_cms, but a name that cannot be encoded gives an empty
// result and no error.
Bytes name_der(const X509_NAME *name) {
  Bytes out;
  int n = i2d_X509_NAME(name, nullptr);
  if (n <= 0) return out;
  out.resize(size_t(n));
  unsigned char *p = out.data();
  i2d_X509_NAME(name, &p);
  return out;
}

// Content octets of the integer, reversed (the platform's serial blob).
Bytes serial_blob(const ASN1_INTEGER *sn) {
  Bytes out;
  int n = i2d_ASN1_INTEGER(sn, nullptr);
  // Tag and length octets alone take two bytes, so anything this short has no content to return.
  if (n <= 2) return out;
  Bytes der(static_cast<size_t>(n));
  unsigned char *p = der.data();
  i2d_ASN1_INTEGER(sn, &p);
  const unsigned char *q = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object moves q to the content and stores its size in len; bit 0x80 of its answer
  // marks a malformed header.
  if (ASN1_get_object(&q, &len, &tag, &cls, n) & 0x80) return out;
  out.assign(q, q + len);
  // Serial 0x0123 is encoded as 02 02 01 23, its content is 01 23, and the result is 23 01. A
  // leading zero octet that keeps a serial positive stays and ends up last: 00 C8 gives C8 00.
  return Bytes(out.rbegin(), out.rend());
}

// Copies the data because the memory belongs to the BIO and goes away with it.
bool read_bio(BIO *bio, Bytes &out) {
  char *p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  if (n < 0) return false;
  out.assign(reinterpret_cast<uint8_t *>(p), reinterpret_cast<uint8_t *>(p) + n);
  return true;
}

bool signing_time_of(CMS_SignerInfo *si, time_t &out) {
  // Starting from -1 searches from the beginning, so the first signingTime counts, and of that
  // attribute only value 0 is read.
  int idx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (idx < 0) return false;
  X509_ATTRIBUTE *attr = CMS_signed_get_attr(si, idx);
  ASN1_TYPE *v = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
  // Both time types are ASN1_STRINGs held in the same union, which is why utctime below also
  // serves a GeneralizedTime.
  if (!v || (v->type != V_ASN1_UTCTIME && v->type != V_ASN1_GENERALIZEDTIME)) return false;
  struct tm tm = {};
  if (ASN1_TIME_to_tm(v->value.utctime, &tm) != 1) return false;
  // The parsed time is UTC; mktime would shift it by the machine's time zone.
  out = timegm(&tm);
  return true;
}

// The NID of the signer's digest algorithm; 0 when it has none.
int digest_nid_of(CMS_SignerInfo *si) {
  X509_ALGOR *digest_alg = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_alg, nullptr);
  const ASN1_OBJECT *oid = nullptr;
  if (digest_alg) X509_ALGOR_get0(&oid, nullptr, nullptr, digest_alg);
  return oid ? OBJ_obj2nid(oid) : 0;
}

// The check CMS_verify makes of one signer with signed attributes, with the content's digest
// already known (digest_ahead.h): the signature over the attributes, then the messageDigest
// attribute against the digest. Answers -1 when that does not apply (no remembered digest of
// the signer's algorithm, other than one signer, no signed attributes): the caller then runs
// CMS_verify itself. Otherwise 1 (good) or 0 with the last error set.
int verify_remembered(CMS_ContentInfo *cms, const uint8_t *data, size_t length,
                      const Certificate &signer) {
  STACK_OF(CMS_SignerInfo) *sis = CMS_get0_SignerInfos(cms);
  // Declining with -1 happens before any error is set, so the caller can still run the full check.
  if (!sis || sk_CMS_SignerInfo_num(sis) != 1) return -1;
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(sis, 0);
  // The count is negative when the signer has no signed attributes. Its signature then covers the
  // content itself, and a remembered digest has no attribute to be compared with.
  if (CMS_signed_get_attr_count(si) < 0) return -1;
  const int nid = digest_nid_of(si);
  std::vector<uint8_t> digest;
  if (nid == 0 || !remembered_digest(data, length, nid, digest)) return -1;
  // Compares the issuer and serial, or the key identifier, by which the message names its signer;
  // 0 means they match.
  if (CMS_SignerInfo_cert_cmp(si, signer.get()) != 0) {
    fail(kCryptNoSigner);
    return 0;
  }
  // CMS_SignerInfo_verify takes the public key from the certificate set here and fails without
  // one.
  CMS_SignerInfo_set1_signer_cert(si, signer.get());
  // With -3 the lookup gives null unless there is exactly one messageDigest attribute and it holds
  // exactly one value, so an ambiguous message ends as a bad signature.
  const ASN1_OCTET_STRING *md_attr =
      static_cast<const ASN1_OCTET_STRING *>(CMS_signed_get0_data_by_OBJ(
          si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  // The signature covers only the attributes; the messageDigest comparison is what ties them to
  // the content, so both must hold. Sizes are compared first because CRYPTO_memcmp reads
  // digest.size() bytes from both sides: a 32-byte attribute against a 64-byte digest stops before
  // it.
  bool good = CMS_SignerInfo_verify(si) == 1 && md_attr &&
              size_t(md_attr->length) == digest.size() &&
              CRYPTO_memcmp(md_attr->data, digest.data(), digest.size()) == 0;
  if (!good) {
    fail(kNteBadSignature);
    return 0;
  }
  ERR_clear_error();
  return 1;
}

}  // namespace

const EVP_MD *signing_digest(const Certificate &signer) {
  // The digest names below are provided by the engine, so it has to be loaded before the lookup.
  // cms_sign turns a null answer into kNteFail.
  if (!gost_engine_ready()) return nullptr;
  std::string oid = signer.public_key_algorithm_oid();
  if (strcasecmp(oid.c_str(), "1.2.643.7.1.1.1.1") == 0)
    return EVP_get_digestbyname("md_gost12_256");
  if (strcasecmp(oid.c_str(), "1.2.643.7.1.1.1.2") == 0)
    return EVP_get_digestbyname("md_gost12_512");
  return EVP_get_digestbyname("md_gost94");
}

bool cms_sign(const Certificate &signer, EVP_PKEY *key, const uint8_t *data, size_t length,
              time_t signing_time, bool detached, bool include_cert, Bytes &out) {
  if (length > kMaxBlock) return fail(kErrInvalidParameter);
  const EVP_MD *md = signing_digest(signer);
  if (!md || !key || !signer) return fail(kNteFail);
  // CMS_PARTIAL holds back the finishing of the message until the signer and its time are in
  // place. CMS_BINARY keeps the content byte for byte instead of converting line ends, and
  // CMS_NOSMIMECAP leaves out the list of supported ciphers.
  unsigned flags = CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | (detached ? CMS_DETACHED : 0);
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) return fail(kNteFail);
  // The SignerInfo belongs to cms and must not be freed here.
  CMS_SignerInfo *si =
      CMS_add1_signer(cms.get(), signer.get(), key, md, flags | (include_cert ? 0 : CMS_NOCERTS));
  if (!si) return fail(kNteFail);
  // UTCTime up to 2049, GeneralizedTime after, from a 64-bit time.
  ASN1_TIME *t = ASN1_TIME_adj(nullptr, signing_time, 0, 0);
  if (!t) return fail(kNteFail);
  // Must come before CMS_final, which signs the attributes and would put in the current time if it
  // found no signingTime. Length -1 says that t is an ASN1 string object and not raw bytes; the
  // attribute keeps its own copy, so t is freed whatever the answer.
  int added = CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, t->type, t, -1);
  ASN1_TIME_free(t);
  if (added != 1) return fail(kNteFail);
  // BIO_new_mem_buf refuses a null pointer, so an empty content passed as null gets a valid
  // address with length 0.
  BioPtr in(BIO_new_mem_buf(data ? data : reinterpret_cast<const uint8_t *>(""), int(length)));
  if (!in || CMS_final(cms.get(), in.get(), nullptr, flags) != 1) return fail(kNteFail);
  return encode_cms(cms.get(), out);
}

bool cms_parse_signed(const uint8_t *der, size_t length, SignedInfo &info) {
  // Reset first, so a failed parse leaves no values of an earlier message behind.
  info = SignedInfo();
  // The answer is ignored: parsing goes on whether or not the engine is ready.
  gost_engine_ready();
  CmsPtr cms = decode_cms(der, length);
  if (!cms) return false;
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return fail(kCryptUnexpectedMsg);
  STACK_OF(CMS_SignerInfo) *sis = CMS_get0_SignerInfos(cms.get());
  info.signer_count = sis ? sk_CMS_SignerInfo_num(sis) : 0;
  if (info.signer_count > 0) {
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(sis, 0);
    ASN1_OCTET_STRING *keyid = nullptr;
    X509_NAME *issuer = nullptr;
    ASN1_INTEGER *sno = nullptr;
    // A signer named by key identifier has no issuer and serial, so both fields stay empty while
    // the parse still succeeds.
    if (CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &sno) == 1 && issuer && sno) {
      info.issuer = name_der(issuer);
      info.serial_le = serial_blob(sno);
    }
    info.has_time = signing_time_of(si, info.sign_time);
  }
  if (STACK_OF(X509) *certs = CMS_get1_certs(cms.get())) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509 *x = sk_X509_value(certs, i);
      // CMS_get1_certs gives the stack its own references, which sk_X509_pop_free drops below. The
      // extra one taken here keeps the certificate alive for info.certs.
      X509_up_ref(x);
      info.certs.emplace_back(x);
    }
    sk_X509_pop_free(certs, X509_free);
  }
  // A detached message has no content pointer here, so info.content stays empty.
  if (ASN1_OCTET_STRING **content = CMS_get0_content(cms.get()); content && *content)
    info.content.assign((*content)->data, (*content)->data + (*content)->length);
  ERR_clear_error();
  return true;
}

// Bytes that do not decode, another message type and a message with no signers all lead to 0.
int cms_signer_digest_nid(const uint8_t *der, size_t length) {
  gost_engine_ready();
  CmsPtr cms = decode_cms(der, length);
  STACK_OF(CMS_SignerInfo) *sis = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
  const int nid =
      sis && sk_CMS_SignerInfo_num(sis) > 0 ? digest_nid_of(sk_CMS_SignerInfo_value(sis, 0)) : 0;
  ERR_clear_error();
  return nid;
}

bool cms_verify(const uint8_t *der, size_t length, const uint8_t *data, size_t data_length,
                const Certificate &signer, Bytes *content_out) {
  if (!gost_engine_ready() || !signer) return fail(kNteFail);
  if (data_length > kMaxBlock) return fail(kErrInvalidParameter);
  CmsPtr cms = decode_cms(der, length);
  if (!cms) return false;
  // The short cut needs detached content that is not empty; verify_remembered looks it up by
  // address and length, so data must be the very buffer that was digested ahead.
  if (data && data_length && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed) {
    int known = verify_remembered(cms.get(), data, data_length, signer);
    // Both 1 and 0 are final here; only -1 goes on to CMS_verify, which hashes the content itself.
    if (known >= 0) return known == 1;
  }
  STACK_OF(X509) *certs = sk_X509_new_null();
  // The push takes no reference, so the stack only borrows the certificate. That is why
  // sk_X509_free, which frees just the stack, is used instead of sk_X509_pop_free.
  if (!certs || !sk_X509_push(certs, signer.get())) {
    sk_X509_free(certs);
    return fail(kErrNotEnoughMemory);
  }
  X509_STORE *store = X509_STORE_new();
  BioPtr dcont;
  if (data)
    dcont.reset(BIO_new_mem_buf(data_length ? data : reinterpret_cast<const uint8_t *>(""),
                                int(data_length)));
  // The content is written out only when the caller wants it (a detached one it has).
  BioPtr out(content_out ? BIO_new(BIO_s_mem()) : nullptr);
  // CMS_NOINTERN restricts the signer search to certs, and CMS_NO_SIGNER_CERT_VERIFY skips the
  // chain check, so the empty store is enough.
  unsigned flags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY;
  int ok = store && (out || !content_out)
               ? CMS_verify(cms.get(), certs, store, dcont.get(), out.get(), flags)
               : 0;
  sk_X509_free(certs);
  X509_STORE_free(store);
  if (ok != 1) {
    // Has to be read before fail empties the queue. It tells a message signed by somebody else
    // from one whose signature or digest does not match.
    unsigned long e = ERR_peek_error();
    return fail(ERR_GET_REASON(e) == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND ? kCryptNoSigner
                                                                        : kNteBadSignature);
  }
  if (content_out) read_bio(out.get(), *content_out);
  ERR_clear_error();
  return true;
}

bool cms_envelope(const uint8_t *data, size_t length, const std::vector<Certificate> &recipients,
                  Bytes &out) {
  if (!gost_engine_ready()) return fail(kNteFail);
  const EVP_CIPHER *cipher = EVP_get_cipherbyname("gost89");
  if (!cipher || recipients.empty()) return fail(kNteFail);
  if (length > kMaxBlock) return fail(kErrInvalidParameter);
  BioPtr in(BIO_new_mem_buf(data ? data : reinterpret_cast<const uint8_t *>(""), int(length)));
  // CMS_PARTIAL leaves the input unread for now; recipients can be added only before CMS_final
  // encrypts the content.
  unsigned flags = CMS_BINARY | CMS_PARTIAL;
  CmsPtr cms(in ? CMS_encrypt(nullptr, in.get(), cipher, flags) : nullptr);
  if (!cms) return fail(kNteFail);
  for (const auto &cert : recipients) {
    // CMS_KEY_PARAM creates the key context at once, so that it can be adjusted before the content
    // key is encrypted for this recipient.
    CMS_RecipientInfo *ri = CMS_add1_recipient_cert(cms.get(), cert.get(), CMS_KEY_PARAM);
    if (!ri) return fail(kNteFail);
    // Tells the recipient's key context which content cipher the wrapped key is for. The pointer
    // is null for recipient kinds without such a context, and the step is then skipped.
    if (EVP_PKEY_CTX *pctx = CMS_RecipientInfo_get0_pkey_ctx(ri))
      EVP_PKEY_CTX_ctrl(pctx, -1, -1, EVP_PKEY_CTRL_CIPHER, EVP_CIPHER_get_nid(cipher), nullptr);
  }
  if (CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) != 1) return fail(kNteFail);
  return encode_cms(cms.get(), out);
}

// The pointer handed to take is valid only during the call; take must copy whatever it wants to
// keep.
bool cms_open_envelope(const uint8_t *der, size_t length, const Certificate &cert, EVP_PKEY *key,
                       const std::function<bool(const uint8_t *, size_t)> &take) {
  if (!gost_engine_ready() || !key || !cert) return fail(kNteFail);
  CmsPtr cms = decode_cms(der, length);
  if (!cms) return false;
  // Only kNotTaken goes on to CMS_decrypt. After the other answers the outcome is settled, and
  // take is not called a second time.
  switch (open_envelope_own(cms.get(), der, length, cert, key, take)) {
    case OwnOpen::kOpened:
      return true;
    case OwnOpen::kRefused:
      return false;  // take has recorded its own error
    case OwnOpen::kFailed:
      return fail(kCryptNoDecryptCert);
    case OwnOpen::kNotTaken:
      break;
  }
  // The content is no longer than the encrypted content: the output buffer is made that large
  // at once, so that it never grows by copying (a large message would stand in memory twice).
  ASN1_OCTET_STRING **encrypted = CMS_get0_content(cms.get());
  const size_t expect = encrypted && *encrypted ? size_t((*encrypted)->length) : 0;
  BUF_MEM *buffer = BUF_MEM_new();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!buffer || !bio || (expect > 0 && BUF_MEM_grow(buffer, expect) == 0)) {
    BUF_MEM_free(buffer);
    return fail(kErrNotEnoughMemory);
  }
  // BUF_MEM_grow also sets the length: with 1000 bytes expected, output would start after 1000
  // zero bytes. Setting it to 0 keeps the allocation and makes writing start at the front.
  buffer->length = 0;
  BIO_set_mem_buf(bio.get(), buffer, BIO_CLOSE);  // the buffer is wiped when the BIO is freed
  if (CMS_decrypt(cms.get(), key, cert.get(), nullptr, bio.get(), CMS_BINARY) != 1)
    return fail(kCryptNoDecryptCert);
  cms.reset();  // its copy of the encrypted content is no longer needed
  char *p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  ERR_clear_error();
  return n >= 0 && take(reinterpret_cast<const uint8_t *>(p), size_t(n));
}

bool cms_recipients(const uint8_t *der, size_t length, std::vector<RecipientId> &out) {
  out.clear();
  gost_engine_ready();
  CmsPtr cms = decode_cms(der, length);
  if (!cms) return false;
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped)
    return fail(kCryptUnexpectedMsg);
  STACK_OF(CMS_RecipientInfo) *ris = CMS_get0_RecipientInfos(cms.get());
  for (int i = 0; ris && i < sk_CMS_RecipientInfo_num(ris); ++i) {
    CMS_RecipientInfo *ri = sk_CMS_RecipientInfo_value(ris, i);
    RecipientId id;
    // Only key-transport entries are asked for an issuer and serial; the call below does not apply
    // to other kinds.
    if (CMS_RecipientInfo_type(ri) == CMS_RECIPINFO_TRANS) {
      ASN1_OCTET_STRING *keyid = nullptr;
      X509_NAME *issuer = nullptr;
      ASN1_INTEGER *sno = nullptr;
      if (CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyid, &issuer, &sno) == 1 && issuer && sno) {
        id.issuer = name_der(issuer);
        id.serial_le = serial_blob(sno);
      }
    }
    // Entries without an issuer and serial are added empty, so an index in out is also the index
    // in the message's recipient list.
    out.push_back(std::move(id));
  }
  ERR_clear_error();
  return true;
}

bool gost94_hash(const uint8_t *data, size_t length, uint8_t out[32]) {
  // Our own digest: the engine's spends most of its time outside the block cipher (and hashes
  // an extra block for empty input, where ours has the standard's value).
  std::vector<uint8_t> known;
  // The size check guards the copy into the caller's 32 bytes.
  if (remembered_digest(data, length, NID_id_GostR3411_94, known) && known.size() == 32) {
    std::copy(known.begin(), known.end(), out);
    return true;
  }
  gost94_cryptopro_digest(data, length, out);
  return true;
}

bool random_bytes(uint8_t *out, size_t length) {
  if (length == 0) return true;
  // RAND_bytes takes an int length, so a larger request is refused before the cast.
  if (length > size_t(INT32_MAX) || RAND_bytes(out, int(length)) != 1) return fail(kNteFail);
  return true;
}

}  // namespace zv::capi
