/*
 * Holds one counted reference to an OpenSSL X509 per object and derives plain C++ values from it.
 * Copies share the X509 by raising its count, and moves hand the pointer over. Byte vectors and
 * strings are copied out, so they outlive the certificate. Most accessors return an empty value
 * for an empty object. Code that parses untidy input empties OpenSSL's error queue afterwards, so
 * old entries are not taken for the result of a later call.
 */
#include "capi/certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "capi/capi_error.h"
#include "capi/gost_engine.h"

namespace zv::capi {

Certificate::~Certificate() { X509_free(x_); }

Certificate::Certificate(const Certificate &other) : x_(other.x_) {
  // The extra reference lets the copy and the original be destroyed in either order.
  if (x_) X509_up_ref(x_);
}

Certificate &Certificate::operator=(const Certificate &other) {
  if (this != &other) {
    if (other.x_) X509_up_ref(other.x_);
    X509_free(x_);
    x_ = other.x_;
  }
  return *this;
}

Certificate &Certificate::operator=(Certificate &&other) noexcept {
  if (this != &other) {
    X509_free(x_);
    x_ = other.x_;
    // Ownership has moved; without this both destructors would release the same reference.
    other.x_ = nullptr;
  }
  return *this;
}

Certificate Certificate::decode(const uint8_t *data, size_t length) {
  ensure_gost_engine();
  X509 *x = nullptr;
  // The length test comes before memcmp, which reads 10 bytes.
  if (data != nullptr && length > 10 && std::memcmp(data, "-----BEGIN", 10) == 0) {
    BIO *bio = BIO_new_mem_buf(data, int(length));
    if (bio) x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  } else if (data != nullptr && length > 0 && length < 0x7FFFFFFF) {
    // d2i_X509 advances the pointer it is given, so it works on a copy.
    const unsigned char *p = data;
    x = d2i_X509(nullptr, &p, long(length));
  }
  ERR_clear_error();
  if (x == nullptr) set_last_error(kCryptAsn1BadTag);
  return Certificate(x);
}

std::vector<uint8_t> Certificate::encoded() const {
  std::vector<uint8_t> out;
  // With a null target i2d_X509 only returns the length. The second call fills the buffer and
  // advances p, which is why p is separate from out.
  int n = x_ ? i2d_X509(x_, nullptr) : 0;
  if (n <= 0) return out;
  out.resize(size_t(n));
  unsigned char *p = out.data();
  i2d_X509(x_, &p);
  return out;
}

std::string Certificate::thumbprint() const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!x_ || X509_digest(x_, EVP_sha1(), md, &n) != 1) return {};
  static const char *d = "0123456789ABCDEF";
  std::string s;
  // High nibble first: byte 0x3F gives "3F", and the 20 bytes of SHA-1 give 40 characters.
  for (unsigned i = 0; i < n; ++i) {
    s += d[md[i] >> 4];
    s += d[md[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Certificate::serial_le() const {
  std::vector<uint8_t> out;
  if (!x_) return out;
  const ASN1_INTEGER *sn = X509_get0_serialNumber(x_);
  // The platform keeps the integer's content octets (two's complement) reversed.
  int n = i2d_ASN1_INTEGER(sn, nullptr);
  // Two bytes or fewer would be a tag and a length without content.
  if (n <= 2) return out;
  std::vector<uint8_t> der(static_cast<size_t>(n));
  unsigned char *p = der.data();
  i2d_ASN1_INTEGER(sn, &p);
  const unsigned char *q = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object moves q past the header and sets len to the content size; bit 0x80 in its
  // result signals an error. Serial 500 is encoded as 02 02 01 F4, so the content 01 F4 is
  // returned as F4 01. Serial 128 is 02 02 00 80 and becomes 80 00, keeping its sign byte.
  if (ASN1_get_object(&q, &len, &tag, &cls, n) & 0x80) return out;
  out.assign(q, q + len);
  std::reverse(out.begin(), out.end());
  return out;
}

static std::vector<uint8_t> name_der(const X509_NAME *name) {
  std::vector<uint8_t> out;
  const unsigned char *der = nullptr;
  size_t len = 0;
  // The pointer received belongs to the name object, so the bytes are copied and not freed.
  if (name && X509_NAME_get0_der(const_cast<X509_NAME *>(name), &der, &len) == 1)
    out.assign(der, der + len);
  return out;
}

std::vector<uint8_t> Certificate::issuer_der() const {
  return x_ ? name_der(X509_get_issuer_name(x_)) : std::vector<uint8_t>{};
}

std::vector<uint8_t> Certificate::subject_der() const {
  return x_ ? name_der(X509_get_subject_name(x_)) : std::vector<uint8_t>{};
}

bool Certificate::same_encoding(const Certificate &other) const {
  return x_ && other.x_ && X509_cmp(x_, other.x_) == 0;
}

bool Certificate::same_issuer_serial(const std::vector<uint8_t> &issuer,
                                     const std::vector<uint8_t> &serial) const {
  // The issuer is compared byte for byte, so names that differ only in string type or letter case
  // do not match.
  if (!x_ || issuer != issuer_der()) return false;
  // Integer blobs compare without their leading (here: trailing) zero bytes.
  auto trim = [](std::vector<uint8_t> v) {
    while (v.size() > 1 && v.back() == 0) v.pop_back();
    return v;
  };
  // 80 00 and 80 therefore match. One byte is always left, so a zero serial stays 00 and differs
  // from an empty blob.
  return trim(serial_le()) == trim(serial);
}

// X509_check_issued compares names and key identifiers and looks at key usage; it does not verify
// the signature.
bool Certificate::self_signed() const { return x_ && X509_check_issued(x_, x_) == X509_V_OK; }

std::optional<uint8_t> Certificate::key_usage() const {
  if (!x_) return std::nullopt;
  int crit = 0;
  auto *ku = static_cast<ASN1_BIT_STRING *>(X509_get_ext_d2i(x_, NID_key_usage, &crit, nullptr));
  if (!ku) return std::nullopt;
  // An extension with no bits set gives 0, which callers can tell from the nullopt of a missing
  // one. The first byte runs from digitalSignature at 0x80 down to encipherOnly at 0x01;
  // decipherOnly lies in the second byte and is not reported.
  uint8_t first = ku->length > 0 ? ku->data[0] : 0;
  ASN1_BIT_STRING_free(ku);
  return first;
}

int Certificate::time_validity(time_t now) const {
  // An empty certificate counts as expired.
  if (!x_) return 1;
  time_t t = now;
  // X509_cmp_time treats an equal time as earlier, so the NotBefore instant itself is inside the
  // period.
  if (X509_cmp_time(X509_get0_notBefore(x_), &t) > 0) return -1;
  if (X509_cmp_time(X509_get0_notAfter(x_), &t) < 0) return 1;
  return 0;
}

std::string oid_text(const ASN1_OBJECT *obj) {
  char buf[128];
  // The final 1 asks for digits even when OpenSSL knows a name for the OID. The result is the full
  // length needed, so a text that does not fit in buf gives an empty string instead of a cut-off
  // OID.
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 && n < int(sizeof buf) ? std::string(buf, size_t(n)) : std::string();
}

std::string Certificate::signature_algorithm_oid() const {
  if (!x_) return {};
  // This is the identifier inside the signed part of the certificate, not the outer copy beside
  // the signature.
  const X509_ALGOR *alg = X509_get0_tbs_sigalg(x_);
  const ASN1_OBJECT *obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return obj ? oid_text(obj) : std::string();
}

std::string Certificate::public_key_algorithm_oid() const {
  if (!x_) return {};
  X509_PUBKEY *pk = X509_get_X509_PUBKEY(x_);
  ASN1_OBJECT *obj = nullptr;
  // obj points into the certificate's key structure and must not be freed.
  if (!pk || X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, pk) != 1 || !obj) return {};
  return oid_text(obj);
}

std::vector<std::string> Certificate::subject_email_attributes() const {
  std::vector<std::string> out;
  if (!x_) return out;
  X509_NAME *name = X509_get_subject_name(x_);
  // Starting at -1 searches from the front; passing i back continues after the last hit, and a
  // negative index ends the loop.
  for (int i = X509_NAME_get_index_by_NID(name, NID_pkcs9_emailAddress, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, NID_pkcs9_emailAddress, i)) {
    const ASN1_STRING *s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    // The explicit length keeps any zero bytes within the value.
    out.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)),
                     size_t(ASN1_STRING_length(s)));
  }
  return out;
}

std::vector<std::string> Certificate::email_names() const {
  std::vector<std::string> out;
  if (!x_) return out;
  // Null when the extension is absent, undecodable or present more than once. The loop is then
  // skipped, and only the subject's attributes are returned.
  auto *names =
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x_, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type != GEN_EMAIL) continue;
    out.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(gn->d.rfc822Name)),
                     size_t(ASN1_STRING_length(gn->d.rfc822Name)));
  }
  GENERAL_NAMES_free(names);
  ERR_clear_error();
  for (auto &e : subject_email_attributes()) out.push_back(std::move(e));
  return out;
}

std::string Certificate::email_name() const {
  auto names = email_names();
  return names.empty() ? std::string() : names.front();
}

bool alt_name_other_names(const Certificate &cert, std::vector<OtherName> &out) {
  out.clear();
  X509 *x = cert.get();
  if (!x) return false;
  // Walks the extensions by index because X509_get_ext_d2i gives null for a repeated extension. A
  // certificate without the extension yields true and an empty list.
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    X509_EXTENSION *ext = X509_get_ext(x, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_subject_alt_name) continue;
    auto *names = static_cast<GENERAL_NAMES *>(X509V3_EXT_d2i(ext));
    if (!names) {
      ERR_clear_error();
      set_last_error(kCryptAsn1BadTag);
      // Entries gathered from earlier extensions stay in out, so its contents count only when the
      // result is true.
      return false;
    }
    for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
      const GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, k);
      if (gn->type != GEN_OTHERNAME) continue;
      OtherName on;
      on.oid = oid_text(gn->d.otherName->type_id);
      const ASN1_TYPE *v = gn->d.otherName->value;
      // The value is a union. The types listed here are all stored as an ASN1_STRING, so reading
      // asn1_string is valid for them alone. Other types, or a missing value, keep the entry with
      // its OID but no bytes.
      switch (v ? v->type : -1) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_BMPSTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_T61STRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_OCTET_STRING: {
          on.value_type = v->type;
          const ASN1_STRING *s = v->value.asn1_string;
          const unsigned char *d = ASN1_STRING_get0_data(s);
          on.value.assign(d, d + ASN1_STRING_length(s));
          break;
        }
        default:
          on.value_type = -1;
      }
      out.push_back(std::move(on));
    }
    GENERAL_NAMES_free(names);
  }
  return true;
}

}  // namespace zv::capi
