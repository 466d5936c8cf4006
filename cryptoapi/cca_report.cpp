// The stand-alone signature check with its printable verification report. The report is
// built in memory: no temporary file, and no process-wide random generator is touched.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "capi/capi_error.h"
#include "cca_error.h"
#include "cca_provider.h"
#include "zcom_base.h"

namespace {

// Протокол проверки электронной цифровой подписи (ЭЦП) документа\r\n\r\n
constexpr const char *kTitle =
    "\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xFD\xEB\xE5\xEA\xF2\xF0"
    "\xEE\xED\xED\xEE\xE9 \xF6\xE8\xF4\xF0\xEE\xE2\xEE\xE9 \xEF\xEE\xE4\xEF\xE8\xF1\xE8 (\xDD"
    "\xD6\xCF) \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xE0\r\n\r\n";
// Длина подписанного документа: %d\r\n
constexpr const char *kDataLength =
    "\xC4\xEB\xE8\xED\xE0 \xEF\xEE\xE4\xEF\xE8\xF1\xE0\xED\xED\xEE\xE3\xEE \xE4\xEE\xEA\xF3\xEC"
    "\xE5\xED\xF2\xE0: %d\r\n";
// Содержимое подписанного документа:\r\n
constexpr const char *kDataContent =
    "\xD1\xEE\xE4\xE5\xF0\xE6\xE8\xEC\xEE\xE5 \xEF\xEE\xE4\xEF\xE8\xF1\xE0\xED\xED\xEE\xE3\xEE "
    "\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xE0:\r\n";
// Время выполнения ЭЦП (GMT): %s\r\n
constexpr const char *kSignTime =
    "\xC2\xF0\xE5\xEC\xFF \xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE8\xFF \xDD\xD6\xCF (GMT): %s\r\n";
// Длина ЭЦП: %d\r\n
constexpr const char *kSigLength = "\xC4\xEB\xE8\xED\xE0 \xDD\xD6\xCF: %d\r\n";
// Содержимое ЭЦП:\r\n
constexpr const char *kSigContent = "\xD1\xEE\xE4\xE5\xF0\xE6\xE8\xEC\xEE\xE5 \xDD\xD6\xCF:\r\n";
// Длина сертификата открытого ключа: %d\r\n
constexpr const char *kCertLength =
    "\xC4\xEB\xE8\xED\xE0 \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xE0 \xEE\xF2\xEA\xF0\xFB\xF2"
    "\xEE\xE3\xEE \xEA\xEB\xFE\xF7\xE0: %d\r\n";
// Содержимое сертификата открытого ключа:\r\n
constexpr const char *kCertContent =
    "\xD1\xEE\xE4\xE5\xF0\xE6\xE8\xEC\xEE\xE5 \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xE0 \xEE"
    "\xF2\xEA\xF0\xFB\xF2\xEE\xE3\xEE \xEA\xEB\xFE\xF7\xE0:\r\n";
// Проверка ЭЦП выполнена успешно\r\n
constexpr const char *kGood =
    "\xCF\xF0\xEE\xE2\xE5\xF0\xEA\xE0 \xDD\xD6\xCF \xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE0 \xF3\xF1"
    "\xEF\xE5\xF8\xED\xEE\r\n";
// Проверка ЭЦП завершилась с ошибкой\r\n
constexpr const char *kBad =
    "\xCF\xF0\xEE\xE2\xE5\xF0\xEA\xE0 \xDD\xD6\xCF \xE7\xE0\xE2\xE5\xF0\xF8\xE8\xEB\xE0\xF1\xFC "
    "\xF1 \xEE\xF8\xE8\xE1\xEA\xEE\xE9\r\n";
// Stands in for all the lines left out of a short dump. Its groups are three characters wide, like
// those of dump_line(), so the columns stay aligned.
constexpr const char *kEllipsis = " .. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..\r\n";

// The format must contain exactly one %d. The value is narrowed to int because that is the type %d
// reads; passing the long itself would be undefined where the sizes differ.
std::string format_int(const char *format, long value) {
  char text[256];
  std::snprintf(text, sizeof text, format, int(value));
  return text;
}

// Writes one line of n bytes without an offset or a text column: the bytes 0A FF become " 0A FF"
// and a line break. The four-character buffer holds exactly the space, two digits and the
// terminator.
void dump_line(std::string &out, const uint8_t *p, size_t n) {
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", p[i]);
    out += hex;
  }
  out += "\r\n";
}

// Lets unique_ptr close the context on every way out of the check, including the early failures.
struct ContextDeleter {
  void operator()(CryptoApiContext *c) const { CCA_close_context(c); }
};

}  // namespace

namespace zdms {

// Lines of 16 bytes; the short form keeps the first and the last full line and the rest.
std::string DumpBytes(const uint8_t *p, size_t n, bool short_form) {
  std::string out;
  size_t full = n / 16, rest = n % 16;
  for (size_t line = 0; line < full; ++line) {
    if (short_form && line > 0 && line + 1 < full) {
      if (line == 1) out += kEllipsis;
      continue;
    }
    dump_line(out, p + 16 * line, 16);
  }
  // The test avoids an empty line when the length is a multiple of 16 or zero.
  if (rest) dump_line(out, p + 16 * full, rest);
  return out;
}

}  // namespace zdms

// Works on a private context, so the caller needs none. Returns 0 for a correct signature, -1 when
// the context or the certificate handle cannot be made, and otherwise the last error recorded in
// the context. The outputs are cleared first and then belong to the caller.
extern "C" ZV_EXPORT int CCA_test_check_signature(DWORD flags, const CcaBlob *data,
                                                  const CcaBlob *signature,
                                                  const CcaBlob *encoded_cert, CcaBlob *report,
                                                  char **error_text) {
  constexpr const char *kOp = "CCA_test_check_signature()";
  if (report) *report = CcaBlob{nullptr, 0};
  if (error_text) *error_text = nullptr;
  CryptoApiContext *raw = nullptr;
  if (CCA_create_context(&raw) != 0) return -1;
  std::unique_ptr<CryptoApiContext, ContextDeleter> owned(raw);
  CryptoApiContext *ctx = raw;
  CcaBlob empty{nullptr, 0};
  // Null inputs become an empty blob, so the code below can read Data and Length without testing
  // the pointers again.
  if (!data) data = &empty;
  if (!signature) signature = &empty;
  bool want_report = !(flags & CCD_NO_REPORT) && report;

  auto failure = [&]() {
    // The text has to be duplicated while the context is still open, because the context is closed
    // as soon as the function returns.
    if (error_text) *error_text = DuplicateErrorText(ctx->user_error);
    return int(ctx->last_error);
  };
  // A call that says it brings no certificate is refused at once, since this check works only with
  // the one passed in encoded_cert.
  if (flags & CCD_NOT_CERT) {
    RecordCcaError(ctx, false, 0x404E, nullptr, nullptr, "(Flag & CCD_NOT_CERT)", kOp);
    return failure();
  }
  auto cert = encoded_cert && encoded_cert->Data
                  ? zv::capi::Certificate::decode(encoded_cert->Data, encoded_cert->Length)
                  : zv::capi::Certificate();
  if (!cert) {
    zv::capi::set_last_error(zv::capi::kCryptAsn1BadTag);
    RecordCcaError(ctx, true, 0x4038, nullptr, nullptr, "CertCreateCertificateContext()", kOp);
    return failure();
  }
  std::string text;
  // The whole body is built before the signature is verified, and only the verdict is added later.
  // Without a report this block is skipped, and with it the separate parsing of the message for
  // its signing time.
  if (want_report) {
    text += kTitle;
    text += format_int(kDataLength, long(data->Length));
    text += kDataContent;
    text += zdms::DumpBytes(data->Data, data->Length, (flags & CCD_SHORT_DUMP) != 0);
    text += "\r\n";
    CertIssuerSerial *serial = nullptr;
    FILETIME ft{};
    // A message that cannot be parsed ends the call here, so the caller gets the error text but no
    // report.
    if (zdms::ParseSignedMessage(ctx, signature, &serial, &ft) != 0) return failure();
    // Parsing also yields the signer's serial. The report needs only the time, so the serial is
    // released at once.
    CCA_serial_free(ctx, serial);
    char line[256];
    std::snprintf(line, sizeof line, kSignTime,
                  zdms::FormatUtcTime(time_t(FileTimeToUnixTime(&ft))).c_str());
    text += line;
    text += format_int(kSigLength, long(signature->Length));
    text += kSigContent;
    // The signature and the certificate are always dumped in full; CCD_SHORT_DUMP shortens only
    // the document.
    text += zdms::DumpBytes(signature->Data, signature->Length, false);
    text += "\r\n";
    auto der = cert.encoded();
    text += format_int(kCertLength, long(der.size()));
    text += kCertContent;
    text += zdms::DumpBytes(der.data(), der.size(), false);
    text += "\r\n";
  }
  PCCA_CERT handle = zdms::make_cert_handle(cert);
  if (!handle) return -1;
  // Zeroed so that Status and SignerCert have defined values when the check fails before filling
  // them in, as SignerCert is released below whatever the result.
  CcaCheckResult check{};
  int rc = CCA_check_mem_sep(ctx, data, signature, handle, &check);
  CCA_cert_free(ctx, handle);
  CCA_cert_free(ctx, check.SignerCert);
  // A completed check with a bad status needs an error of its own, because failure() returns the
  // context's last error. When rc is not 0 the error from the check itself is kept.
  if (rc == 0 && check.Status != CCD_CORRECT)
    RecordCcaError(ctx, false, 0x4018, nullptr, nullptr, "(Check.Status!=CCD_CORRECT)", kOp);
  bool good = rc == 0 && check.Status == CCD_CORRECT;
  if (want_report) {
    // The report is handed out for a failed verification as well, with the negative verdict as its
    // last line. Failing to allocate it makes the call fail even if the signature is correct.
    text += good ? kGood : kBad;
    if (!zdms::hand_out(ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size(), report,
                        kOp))
      return failure();
  }
  return good ? 0 : failure();
}
