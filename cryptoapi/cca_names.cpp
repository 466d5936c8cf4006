// Names handed out for a certificate, the display calls through the installed viewer and the
// refusing CCA_struct_cert.
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "capi/crl.h"
#include "capi/name_text.h"
#include "cca_error.h"
#include "cca_provider.h"

namespace {

// Reported by show() as the last error when no viewer is installed. A viewer that fails gives
// kNteFail instead, so a caller can tell the two cases apart.
constexpr uint32_t kErrNotSupported = 50;  // ERROR_NOT_SUPPORTED

// Shared last step of the two name getters. An empty text counts as "no such name" and fails with
// 0x4032, so a caller never receives an empty string as success. On success the caller owns *out,
// which comes from calloc and has to be released with free.
int hand_name(CryptoApiContext *ctx, const std::string &text, char **out, const char *op) {
  if (text.empty()) {
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4032, nullptr, nullptr, "CertGetNameString()", op);
    return -1;
  }
  *out = static_cast<char *>(std::calloc(text.size() + 8, 1));
  if (!*out) {
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, false, 0x4009, nullptr, nullptr, "malloc", op);
    return -1;
  }
  std::memcpy(*out, text.data(), text.size());
  return 0;
}

// Returns the first common name of the subject in the ANSI code page, or an empty string when
// there is none or it cannot be converted. hand_name() turns that empty string into the error.
std::string common_name(const zv::capi::Certificate &cert) {
  const X509_NAME *name = X509_get_subject_name(cert.get());
  // Starting at -1 makes the search include entry 0; passing a found index would continue after
  // it.
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return {};
  ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char *utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return {};
  std::string text = zv::capi::utf8_to_ansi(std::string_view(reinterpret_cast<char *>(utf8), n));
  // OpenSSL allocated this buffer, so it needs OPENSSL_free rather than free, and only after text
  // has been built from it.
  OPENSSL_free(utf8);
  return text;
}

// Passes the encoded object to the installed viewer and maps its answer to 0 or -1. The caller
// supplies the error code and the call name, so certificates and CRLs share this path.
int show(CryptoApiContext *ctx, int kind, const std::vector<uint8_t> &encoded, uint16_t code,
         const char *call, const char *op) {
  void *user = nullptr;
  CCA_VIEWER_FN fn = zdms::viewer(&user);
  if (!fn) {
    // Nothing can show it: never report a dialog that did not appear.
    zv::capi::set_last_error(kErrNotSupported);
    RecordCcaError(ctx, true, code, nullptr, nullptr, call, op);
    return -1;
  }
  // Zero from the viewer means success, and any other value is recorded as a failure. The bytes
  // belong to the caller of show() and are lent to the viewer for this call.
  if (fn(kind, encoded.data(), DWORD(encoded.size()), user) != 0) {
    zv::capi::set_last_error(zv::capi::kNteFail);
    RecordCcaError(ctx, true, code, nullptr, nullptr, call, op);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

ZV_EXPORT int CCA_get_name_cert(CryptoApiContext *ctx, PCCA_CERT cert, char **name) {
  // Cleared before the argument checks, so the caller's pointer is defined on every failure path.
  if (name) *name = nullptr;
  if (!ctx || !cert || !name) return -1;
  const auto &c = zdms::cert_of(cert);
  return hand_name(ctx, zv::capi::x500_name_text_reversed(X509_get_subject_name(c.get())), name,
                   "CCA_get_name_cert()");
}

ZV_EXPORT int CCA_get_auten_name(CryptoApiContext *ctx, PCCA_CERT cert, char **name, int *found) {
  if (name) *name = nullptr;
  if (!ctx || !cert || !name) return -1;
  if (hand_name(ctx, common_name(zdms::cert_of(cert)), name, "CCA_get_auten_name()") != 0)
    return -1;
  // Written only on success and optional. After a failure *found keeps its earlier value, so the
  // return value has to be tested first.
  if (found) *found = 1;
  return 0;
}

ZV_EXPORT int CCA_view_cert(CryptoApiContext *ctx, PCCA_CERT cert) {
  if (!ctx || !cert) return -1;
  return show(ctx, CCA_VIEW_CERT, zdms::cert_of(cert).encoded(), 0x4033,
              "CryptUIDlgViewCertificate()", "CCA_view_cert()");
}

ZV_EXPORT int CCA_show_cert(CryptoApiContext *ctx, const BYTE *encoded, DWORD length) {
  if (!ctx) return -1;
  // A null pointer gives an empty certificate, which then fails the same test as bytes that do not
  // decode.
  auto cert = encoded ? zv::capi::Certificate::decode(encoded, length) : zv::capi::Certificate();
  if (!cert) {
    zv::capi::set_last_error(zv::capi::kCryptAsn1BadTag);
    RecordCcaError(ctx, true, 0x4038, nullptr, nullptr, "CertCreateCertificateContext()",
                   "CCA_show_cert()");
    return -1;
  }
  return show(ctx, CCA_VIEW_CERT, cert.encoded(), 0x4033, "CryptUIDlgViewCertificate()",
              "CCA_view_cert()");
}

ZV_EXPORT int CCA_show_crl(CryptoApiContext *ctx, const BYTE *encoded, DWORD length) {
  if (!ctx) return -1;
  auto crl = encoded ? zv::capi::Crl::decode(encoded, length) : zv::capi::Crl();
  if (!crl) {
    zv::capi::set_last_error(zv::capi::kCryptAsn1BadTag);
    RecordCcaError(ctx, true, 0x404A, nullptr, nullptr, "CertCreateCRLContext()",
                   "CCA_show_crl()");
    return -1;
  }
  // The first call only measures. The second writes the DER and moves p past its end, which is why
  // p is a separate copy of the buffer's start and der itself is what gets shown.
  int n = i2d_X509_CRL(crl.get(), nullptr);
  std::vector<uint8_t> der(n > 0 ? size_t(n) : 0);
  unsigned char *p = der.data();
  if (n > 0) i2d_X509_CRL(crl.get(), &p);
  return show(ctx, CCA_VIEW_CRL, der, 0x404B, "CryptUIDlgViewCRL()", "CCA_show_crl()");
}

// The variable arguments are never read, so the result is -1 with 0x404C whatever is passed.
ZV_EXPORT int CCA_struct_cert(CryptoApiContext *ctx, ...) {
  RecordCcaError(ctx, false, 0x404C, "CCA_struct_cert", nullptr, "CCA_struct_cert",
                 "CCA_struct_cert()");
  return -1;
}

}  // extern "C"
