// A certificate object over OpenSSL's X509 (shared, reference-counted), with the views the
// CryptoAPI-style callers need: encoded form, issuer and serial, key usage, validity, the
// algorithm identifiers, e-mail names and otherName entries of the alternative name.
#pragma once
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zv::capi {

class Certificate {
 public:
  Certificate() = default;
  // Takes one reference of x (may be null).
  explicit Certificate(X509 *x) : x_(x) {}
  ~Certificate();
  Certificate(const Certificate &other);
  Certificate &operator=(const Certificate &other);
  Certificate(Certificate &&other) noexcept : x_(other.x_) { other.x_ = nullptr; }
  Certificate &operator=(Certificate &&other) noexcept;

  // DER, or PEM when the bytes start with "-----BEGIN"; empty on failure with the last error
  // set to CRYPT_E_ASN1_BADTAG.
  static Certificate decode(const uint8_t *data, size_t length);

  explicit operator bool() const { return x_ != nullptr; }
  X509 *get() const { return x_; }

  std::vector<uint8_t> encoded() const;
  // SHA-1 of the encoded form, upper-case hexadecimal (the store's file name).
  std::string thumbprint() const;
  // The serial number as an integer blob: least significant byte first.
  std::vector<uint8_t> serial_le() const;
  std::vector<uint8_t> issuer_der() const;
  std::vector<uint8_t> subject_der() const;
  bool same_encoding(const Certificate &other) const;
  bool same_issuer_serial(const std::vector<uint8_t> &issuer,
                          const std::vector<uint8_t> &serial_le) const;
  bool self_signed() const;

  // The first byte of the key usage; none when the certificate has no key-usage extension.
  std::optional<uint8_t> key_usage() const;
  // -1 before NotBefore, 1 after NotAfter, 0 inside the period.
  int time_validity(time_t now) const;

  std::string signature_algorithm_oid() const;
  std::string public_key_algorithm_oid() const;

  // E-mail names: the RFC 822 names of the alternative name first, then the subject's
  // e-mail attributes. Bytes as they stand in the certificate.
  std::vector<std::string> email_names() const;
  // The platform's single e-mail name: the first of email_names, else empty.
  std::string email_name() const;
  // Values of the subject's e-mail attributes (bytes as stored).
  std::vector<std::string> subject_email_attributes() const;

 private:
  X509 *x_ = nullptr;
};

// One otherName entry of a subjectAltName extension.
struct OtherName {
  std::string oid;
  int value_type = 0;          // V_ASN1_* of the value, -1 when it is not a string
  std::vector<uint8_t> value;  // the value's bytes (UTF-8 for UTF8String, UCS-2BE for BMP)
};

// The entries of every subjectAltName extension, in order; false when one cannot be decoded.
bool alt_name_other_names(const Certificate &cert, std::vector<OtherName> &out);

// Text form of an OID ("1.2.643.2.2.3").
std::string oid_text(const ASN1_OBJECT *obj);

}  // namespace zv::capi
