// A certificate revocation list over OpenSSL's X509_CRL (shared, reference-counted).
#pragma once
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "capi/certificate.h"

namespace zv::capi {

class Crl {
 public:
  Crl() = default;
  explicit Crl(X509_CRL *c) : c_(c) {}
  ~Crl();
  Crl(const Crl &other);
  Crl &operator=(const Crl &other);
  Crl(Crl &&other) noexcept : c_(other.c_) { other.c_ = nullptr; }

  // DER or PEM; empty on failure.
  static Crl decode(const uint8_t *data, size_t length);

  explicit operator bool() const { return c_ != nullptr; }
  X509_CRL *get() const { return c_; }

  // true when the list is issued under the certificate's issuer name and names its serial.
  bool lists(const Certificate &cert) const;
  // true when the list's issuer name is the certificate's subject and the certificate's key
  // verifies the list's signature.
  bool signed_by(const Certificate &issuer) const;

 private:
  X509_CRL *c_ = nullptr;
};

}  // namespace zv::capi
