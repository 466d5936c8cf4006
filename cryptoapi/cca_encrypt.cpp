// Enveloped data: encryption for several recipients, decryption with the own key, the
// recipient test and the sender stub.
#include <ctime>
#include <vector>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "cca_checks.h"
#include "cca_error.h"
#include "cca_provider.h"

namespace {

// Serial blobs compared as integers: the high-order zero bytes (at the end) do not count.
zv::capi::Bytes trimmed(const uint8_t *p, size_t n) {
  // Example: the bytes 05 00 and 05 both become 05 and so compare equal. One byte is kept, so a
  // serial of zero stays 00 and does not turn into an empty blob.
  zv::capi::Bytes v(p, p + n);
  while (v.size() > 1 && v.back() == 0) v.pop_back();
  return v;
}

}  // namespace

extern "C" {

ZV_EXPORT int CCA_encrypt_mem(CryptoApiContext *ctx, const CcaBlob *data, PCCA_CERT cert,
                              PCCA_CERT *recipients, int recipient_count, CcaBlob *enveloped) {
  constexpr const char *kOp = "CCA_encrypt_mem()";
  // The output is cleared before the arguments are tested, so after a refused call the caller
  // finds a null blob and not stale data.
  if (enveloped) *enveloped = CcaBlob{nullptr, 0};
  if (!ctx || !data || !enveloped || (recipient_count > 0 && !recipients)) return -1;
  // This optional certificate is checked but not added to the recipients. Its owner can open the
  // message only if the same certificate is also in the recipients array.
  if (cert && ZDMS_LiteVerifyCert(ctx, cert, 2) != 0) return -1;
  std::vector<zv::capi::Certificate> certs;
  for (int i = 0; i < recipient_count; ++i) {
    // One unusable recipient stops the whole call before anything is encrypted. The check never
    // runs for a null entry, so that case records its error here.
    if (!recipients[i] || ZDMS_LiteVerifyCert(ctx, recipients[i], 2) != 0) {
      if (!recipients[i]) {
        zv::capi::set_last_error(zv::capi::kErrInvalidParameter);
        RecordCcaError(ctx, true, 0x4029, nullptr, nullptr, "CryptEncryptMessage()", kOp);
      }
      return -1;
    }
    certs.push_back(zdms::cert_of(recipients[i]));
  }
  zv::capi::Bytes out;
  if (!zv::capi::cms_envelope(data->Data, data->Length, certs, out)) {
    RecordCcaError(ctx, true, 0x4029, nullptr, nullptr, "CryptEncryptMessage()", kOp);
    return -1;
  }
  return zdms::hand_out(ctx, out.data(), out.size(), enveloped, kOp) ? 0 : -1;
}

ZV_EXPORT int CCA_decrypt_mem(CryptoApiContext *ctx, const CcaBlob *enveloped, PCCA_CERT own_cert,
                              void *, CcaBlob *content) {
  constexpr const char *kOp = "CCA_decrypt_mem()";
  if (content) *content = CcaBlob{nullptr, 0};
  if (!ctx || !enveloped || !own_cert || !content) return -1;
  // Stored mail stays readable after the own certificate expires: usage only, no period.
  if (zdms::check_cert_usage_at(ctx, own_cert, 2, 0) != 0) return -1;
  // From here the key belongs to this function. It is freed once, right after the envelope call
  // and before the result is looked at, so both outcomes pass through the same release.
  EVP_PKEY *key = zdms::key_for_cert(ctx, zdms::cert_of(own_cert));
  if (!key) {
    RecordCcaError(ctx, true, 0x402B, nullptr, nullptr, "CryptDecryptMessage()", kOp);
    return -1;
  }
  // The content goes from the decryption's buffer straight into the caller's block.
  bool opened = false;
  // The callback sets the flag as soon as it is entered. A failure with the flag still false
  // therefore came from the decryption and is recorded below as 0x402B; with the flag set,
  // hand_out failed, and a second record would overwrite its error.
  bool ok = zv::capi::cms_open_envelope(enveloped->Data, enveloped->Length, zdms::cert_of(own_cert),
                                        key, [&](const uint8_t *data, size_t n) {
                                          opened = true;
                                          return zdms::hand_out(ctx, data, n, content, kOp);
                                        });
  EVP_PKEY_free(key);
  if (ok) return 0;
  // A failed hand-out has recorded its own error.
  if (!opened) RecordCcaError(ctx, true, 0x402B, nullptr, nullptr, "CryptDecryptMessage()", kOp);
  return -1;
}

// Returns 0 for a match and -1 for everything else, so "not a recipient" and "could not tell"
// differ only in the recorded code: 0x4019 when the data cannot be decoded, 0x4030 when it names
// no recipient, 0x4031 when none of them matches. A null argument records nothing.
ZV_EXPORT int CCA_is_recipient_encrypted_data(CryptoApiContext *ctx, const CcaBlob *enveloped,
                                              const CertIssuerSerial *serial) {
  constexpr const char *kOp = "CCA_is_recipient_encrypted_data()";
  if (!ctx || !enveloped || !serial) return -1;
  std::vector<zv::capi::RecipientId> recipients;
  if (!zv::capi::cms_recipients(enveloped->Data, enveloped->Length, recipients)) {
    RecordCcaError(ctx, true, 0x4019, nullptr, nullptr, "CryptMsgOpenToDecode()", kOp);
    return -1;
  }
  if (recipients.empty()) {
    RecordCcaError(ctx, false, 0x4030, nullptr, nullptr, "(!cRecipients)", kOp);
    return -1;
  }
  auto want_serial = trimmed(serial->SerialNumber.Data, serial->SerialNumber.Length);
  zv::capi::Bytes want_issuer(serial->Issuer.Data, serial->Issuer.Data + serial->Issuer.Length);
  for (const auto &r : recipients) {
    // The issuer has to match byte for byte, while the serial is compared without its high-order
    // zeros. Both must belong to the same recipient entry.
    if (r.issuer == want_issuer && trimmed(r.serial_le.data(), r.serial_le.size()) == want_serial)
      return 0;
  }
  RecordCcaError(ctx, false, 0x4031, nullptr, nullptr, "(!IsRecip)", kOp);
  return -1;
}

// Reports success with a null serial, so callers must test the pointer and not just the result.
ZV_EXPORT int CCA_sender_encrypted_data(CryptoApiContext *, const CcaBlob *,
                                        CertIssuerSerial **serial) {
  if (serial) *serial = nullptr;
  return 0;
}

}  // extern "C"
