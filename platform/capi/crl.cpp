/*
 * Wraps a reference-counted X509_CRL and answers whether it names a certificate and whether an
 * issuer signed it. The two questions are independent: lists does not look at the signature, so a
 * caller that relies on its answer also needs signed_by.
 */
#include "capi/crl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#include "capi/gost_engine.h"

namespace zv::capi {

Crl::~Crl() { X509_CRL_free(c_); }

Crl::Crl(const Crl &other) : c_(other.c_) {
  if (c_) X509_CRL_up_ref(c_);
}

Crl &Crl::operator=(const Crl &other) {
  if (this != &other) {
    // Taking the new reference before dropping the old keeps the count of a list held by both
    // objects from dipping: 2, 3, 2.
    if (other.c_) X509_CRL_up_ref(other.c_);
    X509_CRL_free(c_);
    c_ = other.c_;
  }
  return *this;
}

Crl Crl::decode(const uint8_t *data, size_t length) {
  ensure_gost_engine();
  X509_CRL *c = nullptr;
  // The length test keeps memcmp within the buffer. DER starts with a SEQUENCE tag, so it cannot
  // be mistaken for the PEM marker.
  if (data != nullptr && length > 10 && std::memcmp(data, "-----BEGIN", 10) == 0) {
    BIO *bio = BIO_new_mem_buf(data, int(length));
    if (bio) c = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  } else if (data != nullptr && length > 0 && length < 0x7FFFFFFF) {
    const unsigned char *p = data;
    c = d2i_X509_CRL(nullptr, &p, long(length));
  }
  ERR_clear_error();
  return Crl(c);
}

bool Crl::lists(const Certificate &cert) const {
  if (!c_ || !cert) return false;
  // Serials are unique only within one issuer, so the names must match first.
  if (X509_NAME_cmp(X509_CRL_get_issuer(c_), X509_get_issuer_name(cert.get())) != 0) return false;
  X509_REVOKED *rev = nullptr;
  // The lookup answers 2 for an entry marked as removed from the list, which therefore does not
  // count as listed.
  bool found = X509_CRL_get0_by_serial(
                   c_, &rev, const_cast<ASN1_INTEGER *>(X509_get0_serialNumber(cert.get()))) == 1;
  ERR_clear_error();
  return found;
}

bool Crl::signed_by(const Certificate &issuer) const {
  if (!c_ || !issuer) return false;
  if (X509_NAME_cmp(X509_CRL_get_issuer(c_), X509_get_subject_name(issuer.get())) != 0)
    return false;
  EVP_PKEY *key = X509_get0_pubkey(issuer.get());
  bool ok = key != nullptr && X509_CRL_verify(c_, key) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace zv::capi
