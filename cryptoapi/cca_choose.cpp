// Choosing the personal certificate through the installed chooser, and ZDMS_SetMyCert.
#include <openssl/x509.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capi/capi_error.h"
#include "capi/name_text.h"
#include "cca_checks.h"
#include "cca_provider.h"
#include "zcom_base.h"

namespace {

// Используемый сертификат:
constexpr const char *kLabel =
    "\xC8\xF1\xEF\xEE\xEB\xFC\xE7\xF3\xE5\xEC\xFB\xE9 \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2:";
// Выбор личного сертификата
constexpr const char *kTitle =
    "\xC2\xFB\xE1\xEE\xF0 \xEB\xE8\xF7\xED\xEE\xE3\xEE \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2"
    "\xE0";
// Серийный номер: %s\nПоставщик: %s\nДействителен с: %s\nДействителен по: %s\n
// Алгоритм ключа: %s\nАлгоритм подписи: %s\n
constexpr const char *kDetail =
    "\xD1\xE5\xF0\xE8\xE9\xED\xFB\xE9 \xED\xEE\xEC\xE5\xF0: %s\n\xCF\xEE\xF1\xF2\xE0\xE2\xF9\xE8"
    "\xEA: %s\n\xC4\xE5\xE9\xF1\xF2\xE2\xE8\xF2\xE5\xEB\xE5\xED \xF1: %s\n\xC4\xE5\xE9\xF1\xF2"
    "\xE2\xE8\xF2\xE5\xEB\xE5\xED \xEF\xEE: %s\n\xC0\xEB\xE3\xEE\xF0\xE8\xF2\xEC \xEA\xEB\xFE"
    "\xF7\xE0: %s\n\xC0\xEB\xE3\xEE\xF0\xE8\xF2\xEC \xEF\xEE\xE4\xEF\xE8\xF1\xE8: %s\n";
// Сертификат содержит неподдерживаемый алгоритм открытого ключа или алгоритм подписи
constexpr const char *kUnsupported =
    "\xD1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2 \xF1\xEE\xE4\xE5\xF0\xE6\xE8\xF2 \xED\xE5\xEF\xEE"
    "\xE4\xE4\xE5\xF0\xE6\xE8\xE2\xE0\xE5\xEC\xFB\xE9 \xE0\xEB\xE3\xEE\xF0\xE8\xF2\xEC \xEE\xF2"
    "\xEA\xF0\xFB\xF2\xEE\xE3\xEE \xEA\xEB\xFE\xF7\xE0 \xE8\xEB\xE8 \xE0\xEB\xE3\xEE\xF0\xE8\xF2"
    "\xEC \xEF\xEE\xE4\xEF\xE8\xF1\xE8";

// Limits each issuer or subject name, in bytes, before it goes into the chooser's texts.
constexpr size_t kNameLimit = 8191;

// Reads the time as UTC. A missing or unreadable time gives 0, the same value as the start of
// 1970.
time_t asn1_seconds(const ASN1_TIME *t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

std::string limited(std::string s) {
  if (s.size() > kNameLimit) s.resize(kNameLimit);
  return s;
}

std::string detail_text(const zv::capi::Certificate &cert) {
  std::string issuer = limited(zv::capi::x500_name_text_reversed(X509_get_issuer_name(cert.get())));
  std::string from = zdms::FormatUtcTime(asn1_seconds(X509_get0_notBefore(cert.get())));
  std::string to = zdms::FormatUtcTime(asn1_seconds(X509_get0_notAfter(cert.get())));
  std::string serial = zdms::serial_text(cert);
  std::string key = cert.public_key_algorithm_oid(), sig = cert.signature_algorithm_oid();
  // The sum of all parts and the template is always enough, since the "%s" marks it also counts
  // are replaced. The text is thus never cut, and the resize below drops the surplus.
  size_t cap = serial.size() + issuer.size() + from.size() + to.size() + key.size() + sig.size() +
               std::strlen(kDetail) + 1;
  std::string out(cap, '\0');
  int n = std::snprintf(out.data(), out.size(), kDetail, serial.c_str(), issuer.c_str(),
                        from.c_str(), to.c_str(), key.c_str(), sig.c_str());
  if (n < 0) return {};
  out.resize(size_t(n));
  return out;
}

// Guards g_last_email, which remember_initialised_email writes and ZDMS_SetMyCert reads.
std::mutex g_last_lock;
std::string *g_last_email = new std::string();  // never destroyed

}  // namespace

namespace zdms {
// A null email clears the remembered one, after which ZDMS_SetMyCert returns 0 without opening a
// store.
void remember_initialised_email(const char *email) {
  std::lock_guard<std::mutex> g(g_last_lock);
  *g_last_email = email ? email : "";
}
}  // namespace zdms

// Shows the store's certificates in the installed chooser and returns a new handle, which the
// caller releases with CCA_cert_free. Null means an empty store, no chooser installed, a cancelled
// choice or a position outside the list. pre, which may be null, names the certificate to be
// preselected.
PCCA_CERT ZDMS_GetCertFromStore(const zv::capi::CertStore &store, const CertIssuerSerial *pre) {
  auto certs = store.certificates();
  if (certs.empty()) return nullptr;
  void *user = nullptr;
  CCA_CHOOSER_FN choose = zdms::chooser(&user);
  if (!choose) return nullptr;
  // The first certificate is preselected unless one matches pre.
  int selected = 0;
  std::vector<std::string> subjects, details;
  for (size_t i = 0; i < certs.size(); ++i) {
    const auto &c = certs[i];
    if (pre && c.same_issuer_serial(std::vector<uint8_t>(pre->Issuer.Data,
                                                         pre->Issuer.Data + pre->Issuer.Length),
                                    std::vector<uint8_t>(pre->SerialNumber.Data,
                                                         pre->SerialNumber.Data +
                                                             pre->SerialNumber.Length)))
      selected = int(i);
    subjects.push_back(limited(zv::capi::x500_name_text_reversed(X509_get_subject_name(c.get()))));
    details.push_back(detail_text(c));
  }
  // The pointers are collected only after both text vectors are complete. Taken earlier, they
  // could dangle, because a growing vector moves its strings and short strings keep their
  // characters inside the object.
  std::vector<const char *> sp, dp;
  for (size_t i = 0; i < certs.size(); ++i) {
    sp.push_back(subjects[i].c_str());
    dp.push_back(details[i].c_str());
  }
  // An unsupported algorithm brings a message and then the chooser again, with "selected" still at
  // the refused entry. The loop ends with a supported choice or with none.
  for (;;) {
    if (choose(sp.data(), int(certs.size()), kLabel, dp.data(), &selected, kTitle, user) != 1)
      return nullptr;
    // A position outside the list counts as no choice.
    if (selected < 0 || size_t(selected) >= certs.size()) return nullptr;
    if (CertMatchesFilter(certs[size_t(selected)], kFilterGostAlgorithms))
      return zdms::make_cert_handle(certs[size_t(selected)]);
    ZCOM_MessageBox(nullptr, kUnsupported, kTitle, ZCOM_MB_ICONERROR | ZCOM_MB_SETFOREGROUND);
  }
}

extern "C" {

// Lets the person choose a certificate from the MY store and saves its serial number and issuer
// for this email. Returns 1 only when the choice was written; a cancelled choice, a store that
// does not open and a failed write all give 0.
ZV_EXPORT int ZDMS_SetMyCertFor(const char *email) {
  if (!email) return 0;
  CryptoApiContext ctx;
  ctx.email = email;
  auto store = zv::capi::CertStore::open_system("CurrentUser", "MY", true);
  if (!store) return 0;
  CcaBlob sn{}, is{};
  CertIssuerSerial *pre = nullptr;
  // A choice saved earlier becomes the preselection. When none can be read, pre stays null and the
  // chooser starts at the first entry.
  if (ZDMS_ReadSerNumFromRegistry(&ctx, &sn, &is) == 0 && sn.Data)
    ZDMS_MakeSerial(&ctx, &pre, &sn, &is);
  CCA_free(nullptr, sn.Data);
  CCA_free(nullptr, is.Data);
  PCCA_CERT chosen = ZDMS_GetCertFromStore(*store, pre);
  // Released only now, because ZDMS_GetCertFromStore reads it while it builds the list.
  CCA_serial_free(nullptr, pre);
  if (!chosen) return 0;
  auto serial = chosen->cert.serial_le();
  auto issuer = chosen->cert.issuer_der();
  // The blobs only point into the two vectors, which must therefore stay alive and unchanged until
  // the write is done.
  CcaBlob sb{serial.data(), DWORD(serial.size())}, ib{issuer.data(), DWORD(issuer.size())};
  int rc = ZDMS_WriteSerNumToRegistry(&ctx, &sb, &ib);
  CCA_cert_free(nullptr, chosen);
  return rc == 0 ? 1 : 0;
}

// Does the same for the email remembered last, or returns 0 when there is none.
ZV_EXPORT int ZDMS_SetMyCert(void) {
  std::string email;
  {
    // The email is copied and the lock released before the chooser opens. Otherwise
    // remember_initialised_email would block on other threads for as long as the dialog is shown.
    std::lock_guard<std::mutex> g(g_last_lock);
    email = *g_last_email;
  }
  return email.empty() ? 0 : ZDMS_SetMyCertFor(email.c_str());
}

}  // extern "C"
