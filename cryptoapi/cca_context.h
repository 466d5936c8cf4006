// The state of one user's CryptoAPI work and the records that cross the module boundary.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "capi/cert_store.h"
#include "capi/certificate.h"
#include "zdms.h"

// A certificate context handed out by the module: one reference of the certificate.
struct CCA_CERT_CONTEXT {
  zv::capi::Certificate cert;
};

// The platform CERT_INFO shape with only the serial number and the issuer filled.
struct CertIssuerSerial {
  CcaBlob SerialNumber;  // least significant byte first
  CcaBlob Issuer;        // encoded name
};

constexpr size_t kCcaTextSize = 4104;

struct CryptoApiContext {
  uint32_t flags = 0;
  void *provider = nullptr;
  CCA_HKEY exchange_key = 0;
  int32_t release_provider = 0;
  std::unique_ptr<zv::capi::CertStore> personal_store;  // "MY"
  PCCA_CERT MyCert = nullptr;
  std::unique_ptr<zv::capi::CertStore> memory_store;  // "TMP_MEMORY"
  CCA_HKEY CryptFileKey = 0;
  char *hash_oid_2001 = nullptr;
  char *hash_oid_2012 = nullptr;
  char *encrypt_oid = nullptr;
  uint32_t hash_alg = 0;
  uint32_t key_alg = 0;
  uint32_t export_alg = 0;
  uint32_t imit_alg = 0;
  uint8_t *ext_address = nullptr;  // the whole extadr.cfg, or none
  uint32_t ext_address_length = 0;
  uint32_t last_error = 0;
  char user_error[kCcaTextSize] = {};
  char debug_error[kCcaTextSize] = {};
  const char *email = nullptr;  // borrowed from the caller
  // While CCA_init_like runs: the context whose key the new one copies (borrowed).
  const CryptoApiContext *key_from = nullptr;
};

namespace zdms {

// A new handed-out certificate context (null when the memory cannot be had).
PCCA_CERT make_cert_handle(const zv::capi::Certificate &cert);
inline const zv::capi::Certificate &cert_of(PCCA_CERT handle) { return handle->cert; }

// Opens the context's stores: the memory store always, "MY" of the current user unless
// memory_only. Returns 0 or -1 with the error recorded (0x4001 "MY").
int open_context_stores(CryptoApiContext *ctx, bool memory_only);

}  // namespace zdms

// Allocates a record and copies both blobs. 0 or -1 (0x4009, 0x4011).
int ZDMS_MakeSerial(CryptoApiContext *ctx, CertIssuerSerial **out, const CcaBlob *serial,
                    const CcaBlob *issuer);
