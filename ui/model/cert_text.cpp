#include "model/cert_text.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace tmrui {
namespace {

struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
struct CrlFree {
  void operator()(X509_CRL *c) const { X509_CRL_free(c); }
};

std::string bio_text(BIO *bio) {
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 && data != nullptr ? std::string(data, static_cast<size_t>(size)) : "";
}

std::string common_name(X509_NAME *name) {
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return std::string();
  unsigned char *utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (n < 0) return std::string();
  std::string out(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

constexpr unsigned long kNameFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;

}  // namespace

std::optional<CertView> describe_encoded(int kind, const uint8_t *der, size_t length) {
  if (der == nullptr || length == 0 || length > static_cast<size_t>(LONG_MAX)) return {};
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out) return {};
  const unsigned char *p = der;
  CertView view;
  if (kind == 0) {
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    if (!cert || p != der + length) return {};
    if (X509_print_ex(out.get(), cert.get(), kNameFlags, 0) != 1) return {};
    view.title = common_name(X509_get_subject_name(cert.get()));
  } else if (kind == 1) {
    std::unique_ptr<X509_CRL, CrlFree> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(length)));
    if (!crl || p != der + length) return {};
    if (X509_CRL_print_ex(out.get(), crl.get(), kNameFlags) != 1) return {};
    view.title = common_name(X509_CRL_get_issuer(crl.get()));
  } else {
    return {};
  }
  view.text = bio_text(out.get());
  return view;
}

}  // namespace tmrui
