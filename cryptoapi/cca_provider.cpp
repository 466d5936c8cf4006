// The context's provider, the installed callbacks and helpers shared by the operations.
#include "cca_provider.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capi/capi_error.h"
#include "capi/private_key.h"
#include "cca_checks.h"
#include "cca_error.h"

namespace zdms {

namespace {

// One process-wide set of callbacks, each a function with the user pointer it expects. The two
// halves of a pair are read and written under the same lock, so that a function is not combined
// with another one's user pointer.
struct Callbacks {
  std::mutex lock;
  CCA_CHOOSER_FN chooser = nullptr;
  void *chooser_user = nullptr;
  CCA_VIEWER_FN viewer = nullptr;
  void *viewer_user = nullptr;
  CCA_PASSPHRASE_FN prompt = nullptr;
  void *prompt_user = nullptr;
};

Callbacks &callbacks() {
  static Callbacks *c = new Callbacks();  // never destroyed: no static destructor order
  return *c;
}

}  // namespace

// An unchecked cast that passes null through. It is valid only while ctx->provider points at a
// zdms::Provider, so nothing else may be stored there.
Provider *provider_of(CryptoApiContext *ctx) { return static_cast<Provider *>(ctx->provider); }

void release_provider(CryptoApiContext *ctx) {
  if (!ctx) return;
  // Without the flag the provider is not this context's to free, so only the pointer is dropped.
  // Since both fields are cleared below, a second call finds nothing to release.
  if (ctx->release_provider && ctx->provider) {
    Provider *p = provider_of(ctx);
    // Provider has no destructor that releases the key, so this reference has to be given up
    // before the delete or it would leak.
    EVP_PKEY_free(p->key);
    delete p;
  }
  ctx->provider = nullptr;
  ctx->release_provider = 0;
  ctx->exchange_key = 0;
}

// Tests run in the order usage present, usage suitable, then period, and the first failure decides
// which error is recorded. A usage other than 1 or 2 still needs the key-usage value to be
// present, but no particular bit in it.
int check_cert_usage_at(CryptoApiContext *ctx, PCCA_CERT handle, int usage, time_t at_time) {
  const auto &cert = cert_of(handle);
  auto ku = cert.key_usage();
  if (!ku) {
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4055, nullptr, nullptr, "CertGetIntendedKeyUsage()",
                   "ZDMS_LiteVerifyCert()");
    return -1;
  }
  if (usage == 1 && !(*ku & kKeyUsageDigitalSignature)) {
    RecordCcaError(ctx, false, 0x4056, nullptr, nullptr, "!(ku & CERT_DIGITAL_SIGNATURE_KEY_USAGE)",
                   "ZDMS_LiteVerifyCert()");
    return -1;
  }
  // Either bit is enough for encryption: a key marked only for key agreement passes, and 0x4057 is
  // recorded only when both are clear.
  if (usage == 2 && !(*ku & (kKeyUsageKeyEncipherment | kKeyUsageKeyAgreement))) {
    RecordCcaError(ctx, false, 0x4057, nullptr, nullptr, "!(ku & CERT_KEY_ENCIPHERMENT_KEY_USAGE)",
                   "ZDMS_LiteVerifyCert()");
    return -1;
  }
  if (at_time == 0) return 0;
  int period = cert.time_validity(at_time);
  if (period != 0) {
    zv::capi::set_last_error(zv::capi::kCertExpired);
    // The sign of the period result selects the code, 0x4052 for negative and 0x4053 for positive,
    // while the last error is kCertExpired in both cases.
    RecordCcaError(ctx, true, period < 0 ? 0x4052 : 0x4053, nullptr, nullptr,
                   "CertVerifyTimeValidity()", "ZDMS_LiteVerifyCert()");
    return -1;
  }
  return 0;
}

bool hand_out(CryptoApiContext *ctx, const uint8_t *data, size_t length, CcaBlob *out,
              const char *operation) {
  // The padding keeps the request above zero, so an empty input still yields a non-null buffer
  // with Length 0. The 8 spare bytes are not counted in Length.
  out->Data = static_cast<BYTE *>(std::calloc(length + 8, 1));
  // Length is a 32-bit field, so a larger size is refused even if the allocation succeeded. That
  // is why the failure branch frees the buffer; free accepts null in the other case.
  if (!out->Data || length > UINT32_MAX) {
    std::free(out->Data);
    out->Data = nullptr;
    char size[24];
    // The recorded size includes the padding: a length of 16 is reported as 0x18.
    std::snprintf(size, sizeof size, "0x%zX", length + 8);
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, false, 0x4011, size, nullptr, "malloc", operation);
    return false;
  }
  if (length) std::memcpy(out->Data, data, length);
  out->Length = DWORD(length);
  return true;
}

// The context's own key is used only when its certificate has the same encoding as the requested
// one; otherwise the key is loaded from the MY directory of the current user, with the installed
// passphrase callback passed along.
EVP_PKEY *key_for_cert(CryptoApiContext *ctx, const zv::capi::Certificate &cert) {
  Provider *p = provider_of(ctx);
  if (p && p->key && ctx->MyCert && cert_of(ctx->MyCert).same_encoding(cert)) {
    // The extra reference lets the caller free the result in the same way as a freshly loaded key,
    // without taking the key away from the provider.
    EVP_PKEY_up_ref(p->key);
    return p->key;
  }
  auto my = zv::capi::store_root() + "/CurrentUser/MY";
  void *user = nullptr;
  CCA_PASSPHRASE_FN prompt = passphrase_prompt(&user);
  return zv::capi::load_private_key(cert, my, prompt, user);
}

CCA_CHOOSER_FN chooser(void **user) {
  // The lock covers only the copying of the pair. The callback runs later without it, so a
  // callback may itself install another one without deadlock.
  std::lock_guard<std::mutex> g(callbacks().lock);
  *user = callbacks().chooser_user;
  return callbacks().chooser;
}

CCA_VIEWER_FN viewer(void **user) {
  std::lock_guard<std::mutex> g(callbacks().lock);
  *user = callbacks().viewer_user;
  return callbacks().viewer;
}

CCA_PASSPHRASE_FN passphrase_prompt(void **user) {
  std::lock_guard<std::mutex> g(callbacks().lock);
  *user = callbacks().prompt_user;
  return callbacks().prompt;
}

std::string FormatUtcTime(time_t t) {
  struct tm tm {};
  // gmtime_r fills a local structure, so threads do not share a result buffer. Time 0 is printed
  // as 01/01/1970 00:00:00.
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace zdms

extern "C" {

ZV_EXPORT void CCA_set_cert_chooser(CCA_CHOOSER_FN fn, void *user) {
  // The swap does not wait for callbacks in progress. A thread that fetched the old pair may still
  // use it, so the old user pointer has to outlive such calls. Installing null removes the
  // chooser.
  std::lock_guard<std::mutex> g(zdms::callbacks().lock);
  zdms::callbacks().chooser = fn;
  zdms::callbacks().chooser_user = user;
}

ZV_EXPORT void CCA_set_cert_viewer(CCA_VIEWER_FN fn, void *user) {
  std::lock_guard<std::mutex> g(zdms::callbacks().lock);
  zdms::callbacks().viewer = fn;
  zdms::callbacks().viewer_user = user;
}

ZV_EXPORT void CCA_set_passphrase_prompt(CCA_PASSPHRASE_FN fn, void *user) {
  std::lock_guard<std::mutex> g(zdms::callbacks().lock);
  zdms::callbacks().prompt = fn;
  zdms::callbacks().prompt_user = user;
}

}  // extern "C"
