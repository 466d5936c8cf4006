// Taking certificates into the stores, the revocation refresh and the small certificate
// functions.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "capi/capi_error.h"
#include "cca_checks.h"
#include "cca_context.h"
#include "cca_error.h"
#include "cca_error_texts.h"
#include "cca_store_walk.h"

namespace {

// A null Data gives an empty vector whatever Length says, so two absent blobs compare equal.
std::vector<uint8_t> blob_bytes(const CcaBlob &b) {
  return b.Data ? std::vector<uint8_t>(b.Data, b.Data + b.Length) : std::vector<uint8_t>{};
}

// Integer blobs (least significant byte first) compare without their high zero bytes.
std::vector<uint8_t> trimmed_integer(std::vector<uint8_t> v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
  return v;
}

}  // namespace

// Puts a copy into the current user's AddressBook store. Opening the store and adding to it are
// recorded under different codes, 0x4001 and 0x400E, so the caller only passes on the -1.
int ZDMS_AddCertToLocalStore(CryptoApiContext *ctx, const zv::capi::Certificate &cert) {
  auto store = zv::capi::CertStore::open_system("CurrentUser", "AddressBook", true);
  if (!store) {
    RecordCcaError(ctx, true, 0x4001, "AddressBook", nullptr, "CertOpenSystemStore()",
                   "ZDMS_AddCertToLocalStore()");
    return -1;
  }
  if (store->add(cert, zv::capi::AddMode::kKeepExisting) != 0) {
    RecordCcaError(ctx, true, 0x400E, "AddressBook", "LOCAL_DISK",
                   "CertAddCertificateContextToStore()", "ZDMS_AddCertToLocalStore()");
    return -1;
  }
  return 0;
}

extern "C" {

// Decodes the certificate, verifies it and only then puts it into the context's memory store. On
// success the caller receives its own handle in *out; on failure *out is null, because it is
// cleared before anything else.
ZV_EXPORT int CCA_put_cert(CryptoApiContext *ctx, const BYTE *encoded, DWORD length,
                           PCCA_CERT *out) {
  *out = nullptr;
  auto cert = zv::capi::Certificate::decode(encoded, length);
  if (!cert) {
    RecordCcaError(ctx, true, 0x4038, nullptr, nullptr, "CertCreateCertificateContext()",
                   "CCA_put_cert()");
    return -1;
  }
  // A handle on the stack is enough here, since it is needed only during the check.
  // ZDMS_VerifyCert records its own error, so none is added on its failure.
  CCA_CERT_CONTEXT tmp{cert};
  if (ZDMS_VerifyCert(ctx, &tmp) != 0) return -1;
  if (!ctx->memory_store) {
    zv::capi::set_last_error(zv::capi::kErrInvalidParameter);
    RecordCcaError(ctx, true, 0x400E, "PutCert", "TMP_MEMORY", "CertAddCertificateContextToStore()",
                   "CCA_put_cert()");
    return -1;
  }
  zv::capi::Certificate stored;
  // Without the address-book flag, a certificate that is already in the store is fine and "stored"
  // receives the store's entry.
  if (!(ctx->flags & CCA_FLAG_ADD_TO_ADDRESS_BOOK)) {
    if (ctx->memory_store->add(cert, zv::capi::AddMode::kKeepExisting, nullptr, &stored) != 0) {
      RecordCcaError(ctx, true, 0x400E, "PutCert", "TMP_MEMORY",
                     "CertAddCertificateContextToStore()", "CCA_put_cert()");
      return -1;
    }
  } else {
    bool was_new = false;
    // kNewOnly is used to learn whether the certificate was new: only then is it copied to the
    // address book. kCryptExists is therefore an expected result and not an error.
    uint32_t rc = ctx->memory_store->add(cert, zv::capi::AddMode::kNewOnly, &was_new, &stored);
    if (rc == 0 && was_new && ZDMS_AddCertToLocalStore(ctx, cert) != 0) return -1;
    if (rc != 0 && rc != zv::capi::kCryptExists) {
      RecordCcaError(ctx, true, 0x400E, "PutCert", "TMP_MEMORY",
                     "CertAddCertificateContextToStore()", "CCA_put_cert()");
      return -1;
    }
    // When the add call handed back no entry, the handle is made from the decoded certificate
    // instead.
    if (!stored) stored = cert;
  }
  *out = zdms::make_cert_handle(stored);
  if (!*out) {
    RecordCcaError(ctx, true, 0x4017, nullptr, nullptr, "CertDuplicateCertificateContext()",
                   "CCA_put_cert()");
    return -1;
  }
  return 0;
}

// Drops revoked certificates from the context: first the personal one, then those in the memory
// store. Later operations may thus find ctx->MyCert null even though this call returned 0. Without
// a personal certificate at the start the call fails and the memory store is not looked at.
ZV_EXPORT int CCA_update_crl(CryptoApiContext *ctx) {
  if (!ctx->MyCert) {
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4059, nullptr, nullptr, "(!ctx->MyCert)", "CCA_update_crl()");
    return -1;
  }
  if (zdms::is_cert_revoked(ctx->MyCert->cert)) {
    zdms::log_event("The personal certificate is revoked and is no longer used");
    delete ctx->MyCert;
    ctx->MyCert = nullptr;
  }
  // No memory store means there is nothing more to clear, which counts as success.
  if (!ctx->memory_store) return 0;
  for (const auto &cert : ctx->memory_store->certificates()) {
    if (!zdms::is_cert_revoked(cert)) continue;
    if (ctx->memory_store->remove(cert) != 0) {
      RecordCcaError(ctx, true, 0x4058, nullptr, nullptr, "CertDeleteCertificateFromStore()",
                     "CCA_update_crl()");
      return -1;
    }
  }
  return 0;
}

// The result is in *found; a return of 0 means only that the comparison took place. Null or empty
// arguments give -1, with both error texts written directly into the context.
ZV_EXPORT int CCA_is_address_in_cert(CryptoApiContext *ctx, const char *address, PCCA_CERT cert,
                                     int *found) {
  if (found) *found = 0;
  if (!address || !*address || !cert) {
    ctx->last_error = 0x80070057u;
    std::snprintf(ctx->user_error, sizeof ctx->user_error, "%s",
                  !address || !*address ? "email == NULL" : "pCert == NULL");
    std::snprintf(ctx->debug_error, sizeof ctx->debug_error, "%s", zdms::kAddressInCertDebugRu);
    return -1;
  }
  // The comparison ignores case and covers the whole name. An empty name cannot match, since an
  // empty address was refused above.
  std::string name = cert->cert.email_name();
  if (name.size() > 1023) name.resize(1023);
  *found = strcasecmp(name.c_str(), address) == 0 ? 1 : 0;
  return 0;
}

ZV_EXPORT int CCA_compare_serial(CryptoApiContext *, const CertIssuerSerial *a,
                                 const CertIssuerSerial *b, int *differs) {
  // Issuers must be equal byte for byte, while serials may differ in zero padding: 05 00 and 05
  // are the same number, as the high bytes come last.
  bool same =
      blob_bytes(a->Issuer) == blob_bytes(b->Issuer) &&
      trimmed_integer(blob_bytes(a->SerialNumber)) == trimmed_integer(blob_bytes(b->SerialNumber));
  *differs = same ? 0 : 1;
  return 0;
}

// Hands over a new heap buffer that the caller must release. It has eight zero bytes after the
// certificate, which *length does not count: 1000 bytes of data give a buffer of 1008 and a length
// of 1000.
ZV_EXPORT int CCA_get_cert(CryptoApiContext *ctx, PCCA_CERT cert, BYTE **encoded, DWORD *length) {
  *encoded = nullptr;
  *length = 0;
  auto der = cert ? cert->cert.encoded() : std::vector<uint8_t>{};
  auto *buf = static_cast<BYTE *>(std::calloc(der.size() + 8, 1));
  // A null handle or an empty encoding takes the same path as a failed allocation. The recorded
  // size is then "0x8", the spare bytes alone.
  if (!buf || der.empty()) {
    std::free(buf);
    char size[16];
    std::snprintf(size, sizeof size, "0x%X", unsigned(der.size() + 8));
    RecordCcaError(ctx, false, 0x4011, size, nullptr, "malloc", "CCA_get_cert()");
    return -1;
  }
  std::memcpy(buf, der.data(), der.size());
  *encoded = buf;
  *length = DWORD(der.size());
  return 0;
}

}  // extern "C"
