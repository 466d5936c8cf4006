// Checks of detached and attached signatures and the signer of a signed message.
#include <cstdio>
#include <cstdlib>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "cca_error.h"
#include "cca_provider.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

// Puts the result into its failed state. The pointer in SignerCert is overwritten without being
// freed, so a handle that is already held there must be released first, as CCA_check_mem_attach
// does.
void reset(CcaCheckResult *r) {
  r->Status = CCD_CHECK_ERROR;
  r->SignerCert = nullptr;
  r->SignTime = 0;
}

// The common check: the signature over the content with the given signer's certificate,
// then the signer's usage and its validity at the signing time the signature carries (a
// message signed while the certificate was valid stays good after it expires).
int check_signed(CryptoApiContext *ctx, const CcaBlob *message, const CcaBlob *data,
                 PCCA_CERT signer, CcaCheckResult *result, zv::capi::Bytes *content,
                 const char *op) {
  // Done before the first check, so every early return below leaves an error status, a null signer
  // and time 0 for the caller.
  reset(result);
  if (!signer) {
    zv::capi::set_last_error(zv::capi::kErrInvalidParameter);
    RecordCcaError(ctx, true, 0x4018, nullptr, nullptr, "CryptVerifyDetachedMessageSignature()",
                   op);
    return -1;
  }
  // The usage is tested first with time 0; the second call further down repeats the test at the
  // time taken from the message, which is known only after parsing.
  if (zdms::check_cert_usage_at(ctx, signer, 1, 0) != 0) return -1;
  // A null data means that the message carries its own content, and cms_verify is then given null.
  // Detached content with a null Data gets a non-null pointer instead, so the two cases stay
  // apart.
  const uint8_t *content_in = data ? (data->Data ? data->Data : reinterpret_cast<const uint8_t *>(""))
                                   : nullptr;
  if (!zv::capi::cms_verify(message->Data, message->Length, content_in, data ? data->Length : 0,
                            zdms::cert_of(signer), content)) {
    RecordCcaError(ctx, true, 0x4018, nullptr, nullptr,
                   data ? "CryptVerifyDetachedMessageSignature()" : "CryptVerifyMessageSignature()",
                   op);
    return -1;
  }
  zv::capi::SignedInfo info;
  // cms_verify yields no more than success and the content, so the message is parsed again to get
  // the signing time.
  if (!zv::capi::cms_parse_signed(message->Data, message->Length, info)) {
    RecordCcaError(ctx, true, 0x4019, nullptr, nullptr, "CryptMsgOpenToDecode()", op);
    return -1;
  }
  // A time of 0 is refused like a missing one, so the usage check below is never called with the 0
  // that the first call passes.
  if (!info.has_time || info.sign_time == 0) {
    RecordCcaError(ctx, false, 0x4021, nullptr, nullptr, "(!SignTime)", op);
    return -1;
  }
  char when[64];
  time_t t = info.sign_time;
  struct tm tm {};
  // The local time is for the trace alone; the check and the result take the unconverted value.
  localtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  jln(4, __LINE__, "Signing time(local): %s", when);
  if (zdms::check_cert_usage_at(ctx, signer, 1, info.sign_time) != 0) return -1;

  // The result gets a handle of its own, apart from the caller's signer, and whoever receives it
  // frees it with CCA_cert_free. The three fields are filled after the last step that can fail, so
  // CCD_CORRECT always comes with a signer and a time.
  PCCA_CERT dup = zdms::make_cert_handle(zdms::cert_of(signer));
  if (!dup) {
    RecordCcaError(ctx, true, 0x4017, nullptr, nullptr, "CertDuplicateCertificateContext()", op);
    return -1;
  }
  result->SignerCert = dup;
  result->SignTime = int64_t(info.sign_time);
  result->Status = CCD_CORRECT;
  return 0;
}

}  // namespace

namespace zdms {

// Reads who signed and when from the message itself, without verifying the signature, which is the
// work of check_signed. On the way the certificates in the message are passed to CCA_put_cert.
int ParseSignedMessage(CryptoApiContext *ctx, const CcaBlob *message, CertIssuerSerial **serial,
                       FILETIME *sign_time) {
  constexpr const char *kOp = "CCA_sender_signed_data()";
  zv::capi::SignedInfo info;
  if (!message || !zv::capi::cms_parse_signed(message->Data, message->Length, info)) {
    RecordCcaError(ctx, true, 0x4019, nullptr, nullptr, "CryptMsgOpenToDecode()", kOp);
    return -1;
  }
  // Zero signers fail here just as two or more do, since one serial and one time are returned; the
  // count goes into the error entry.
  if (info.signer_count != 1) {
    char count[16];
    std::snprintf(count, sizeof count, "%d", info.signer_count);
    RecordCcaError(ctx, false, 0x4023, count, nullptr, "(lSignerCount!=1)", kOp);
    return -1;
  }
  for (const auto &cert : info.certs) {
    auto enc = cert.encoded();
    PCCA_CERT put = nullptr;
    // A refused certificate is skipped; its error stays recorded.
    if (CCA_put_cert(ctx, enc.data(), DWORD(enc.size()), &put) == 0) CCA_cert_free(ctx, put);
  }
  // Tested after the loop, so a message without a time has already had its certificates put when
  // the call fails.
  if (!info.has_time) {
    RecordCcaError(ctx, false, 0x4021, nullptr, nullptr, "(!IsDate)", kOp);
    return -1;
  }
  // Both blobs point into info's own buffers and are valid only while info lives.
  CcaBlob sb{info.serial_le.data(), DWORD(info.serial_le.size())};
  CcaBlob ib{info.issuer.data(), DWORD(info.issuer.size())};
  if (ZDMS_MakeSerial(ctx, serial, &sb, &ib) != 0) return -1;
  UnixTimeToFileTime(int64_t(info.sign_time), sign_time);
  return 0;
}

}  // namespace zdms

extern "C" {

ZV_EXPORT int CCA_check_mem_sep(CryptoApiContext *ctx, const CcaBlob *data,
                                const CcaBlob *signature, PCCA_CERT signer,
                                CcaCheckResult *result) {
  if (!ctx || !data || !signature || !result) return -1;
  return check_signed(ctx, signature, data, signer, result, nullptr, "CCA_check_mem_sep()");
}

ZV_EXPORT int CCA_check_mem_attach(CryptoApiContext *ctx, const CcaBlob *signed_message,
                                   CcaBlob *content, PCCA_CERT signer, CcaCheckResult *result) {
  constexpr const char *kOp = "CCA_check_mem_attach()";
  // Cleared ahead of the argument test, so the caller finds empty content after any failure.
  if (content) *content = CcaBlob{nullptr, 0};
  if (!ctx || !signed_message || !content || !result) return -1;
  zv::capi::Bytes bytes;
  if (check_signed(ctx, signed_message, nullptr, signer, result, &bytes, kOp) != 0) return -1;
  if (!zdms::hand_out(ctx, bytes.data(), bytes.size(), content, kOp)) {
    // check_signed has already stored a new handle in the result. It must be freed before reset()
    // overwrites the pointer, or it would leak.
    CCA_cert_free(ctx, result->SignerCert);
    reset(result);
    return -1;
  }
  return 0;
}

ZV_EXPORT int CCA_sender_signed_data(CryptoApiContext *ctx, const CcaBlob *signature,
                                     CertIssuerSerial **serial, FILETIME *sign_time) {
  // The outputs are emptied before the arguments are tested. A null signature is let through,
  // because ParseSignedMessage records an error for it.
  if (serial) *serial = nullptr;
  if (sign_time) *sign_time = FILETIME{};
  if (!ctx || !serial || !sign_time) return -1;
  return zdms::ParseSignedMessage(ctx, signature, serial, sign_time);
}

ZV_EXPORT int CCA_sender_signed_data_attach(CryptoApiContext *ctx, const CcaBlob *signed_message,
                                            CertIssuerSerial **serial, FILETIME *sign_time) {
  return CCA_sender_signed_data(ctx, signed_message, serial, sign_time);
}

}  // extern "C"
