// Detached signatures with a signing time.
#include <cstdlib>
#include <ctime>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "cca_error.h"
#include "cca_provider.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

void trace_local_time(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  jln(4, __LINE__, "Signing time(local): %s", text);
}

}  // namespace

// Signs as signer, or as the context's own certificate when signer is null. The result goes
// through zdms::hand_out into signature, which is emptied before the arguments are checked and so
// holds no stale pointer after an early return.
extern "C" ZV_EXPORT int CCA_sign_mem_sep(CryptoApiContext *ctx, const CcaBlob *data,
                                          PCCA_CERT signer, CcaBlob *signature) {
  constexpr const char *kOp = "CCA_sign_mem_sep()";
  if (signature) *signature = CcaBlob{nullptr, 0};
  if (!ctx || !data || !signature) return -1;
  int64_t now = int64_t(std::time(nullptr));
  trace_local_time(now);
  FILETIME ft{};
  UnixTimeToFileTime(now, &ft);
  // The time is taken back from the FILETIME form, and this one value serves both the usage check
  // and the signature, so the certificate is judged at the moment that gets signed.
  int64_t signing_time = FileTimeToUnixTime(&ft);
  trace_local_time(signing_time);

  // Required even when signer is given.
  if (!ctx->MyCert) {
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4059, nullptr, nullptr, "(!ctx->MyCert)", kOp);
    return -1;
  }
  PCCA_CERT who = signer ? signer : ctx->MyCert;
  if (zdms::check_cert_usage_at(ctx, who, 1, time_t(signing_time)) != 0) return -1;

  EVP_PKEY *key = zdms::key_for_cert(ctx, zdms::cert_of(who));
  if (!key) {
    RecordCcaError(ctx, true, 0x4015, nullptr, nullptr, "CryptSignMessage()", kOp);
    return -1;
  }
  zv::capi::Bytes sig;
  bool ok = zv::capi::cms_sign(zdms::cert_of(who), key, data->Data, data->Length,
                               time_t(signing_time), true,
                               (ctx->flags & CCA_FLAG_EMBED_SIGNER_CERT) != 0, sig);
  // Released before ok is tested, so both outcomes free the key.
  EVP_PKEY_free(key);
  if (!ok) {
    RecordCcaError(ctx, true, 0x4015, nullptr, nullptr, "CryptSignMessage()", kOp);
    return -1;
  }
  return zdms::hand_out(ctx, sig.data(), sig.size(), signature, kOp) ? 0 : -1;
}
