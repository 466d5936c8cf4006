// The provider of an initialised context (the personal key and the provider's name), the
// callbacks that the dialogs or the gateway install, and the helpers the signing, encryption
// and initialisation code share.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "cca_context.h"

namespace zdms {

// What CryptoApiContext::provider points at once a private key has been acquired.
struct Provider {
  EVP_PKEY *key = nullptr;
  std::string name;
};

// The name our provider reports (PP_NAME).
constexpr const char *kProviderName = "Zoltaven GOST Provider";

// When set, CCA_init chooses the default algorithms by this name instead of the provider's.
extern const char *g_provider_name_override;

Provider *provider_of(CryptoApiContext *ctx);
// Frees the provider when the release flag is set, then clears provider, flag and exchange key.
void release_provider(CryptoApiContext *ctx);

// Key-usage test as ZDMS_LiteVerifyCert (usage 1 signing, 2 encryption) with the validity
// period taken at the given time; at_time 0 skips the period. 0 or -1 with the error recorded.
int check_cert_usage_at(CryptoApiContext *ctx, PCCA_CERT cert, int usage, time_t at_time);

// A new buffer of length + 8 zeroed bytes holding the bytes; false with 0x4011 recorded.
bool hand_out(CryptoApiContext *ctx, const uint8_t *data, size_t length, CcaBlob *out,
              const char *operation);

// The key of a certificate of the MY store (the context's own key when it belongs to it);
// the caller frees it. Null with the crypto layer's last error set.
EVP_PKEY *key_for_cert(CryptoApiContext *ctx, const zv::capi::Certificate &cert);

// Installed callbacks (null when none).
CCA_CHOOSER_FN chooser(void **user);
CCA_VIEWER_FN viewer(void **user);
CCA_PASSPHRASE_FN passphrase_prompt(void **user);

// Signed-message parsing shared by CCA_sender_signed_data and the report: 0 or -1.
int ParseSignedMessage(CryptoApiContext *ctx, const CcaBlob *message, CertIssuerSerial **serial,
                       FILETIME *sign_time);

// Keeps the e-mail of the last successfully initialised context for ZDMS_SetMyCert.
void remember_initialised_email(const char *email);

// "%02d/%02d/%04d %02d:%02d:%02d" (day, month, year, time; UTC).
std::string FormatUtcTime(time_t t);

}  // namespace zdms

// Remembered personal certificate ([<e-mail>] CertSerialNumber, CertIssuer). 0 or -1 (or
// E_INVALIDARG without a context). Reading gives empty blobs when nothing is remembered.
int ZDMS_ReadSerNumFromRegistry(CryptoApiContext *ctx, CcaBlob *serial, CcaBlob *issuer);
int ZDMS_WriteSerNumToRegistry(CryptoApiContext *ctx, const CcaBlob *serial,
                               const CcaBlob *issuer);
// The chosen certificate of the store, or null (cancelled, empty store).
PCCA_CERT ZDMS_GetCertFromStore(const zv::capi::CertStore &store, const CertIssuerSerial *pre);
bool ZDMS_SetDefaultAlg(CryptoApiContext *ctx, const char *provider_name, const char *parameter);
