#include "model/cert_manager.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "capi/cert_store.h"
#include "capi/gost_engine.h"
#include "fs/file_ops.h"
#include "model/cert_view_model.h"
#include "model/time_text.h"
#include "zcom_base.h"

namespace tmrui {
namespace {

using zv::capi::Certificate;
using zv::capi::CertStore;

constexpr uint32_t kFileNotFound = 0x80070002u;

struct StoreName {
  const char *location, *store, *english, *russian;
};

constexpr StoreName kStores[] = {
    {"CurrentUser", "MY", "Personal", "Личные"},
    {"CurrentUser", "AddressBook", "Other People", "Другие пользователи"},
    {"CurrentUser", "CA", "Intermediate Certification Authorities",
     "Промежуточные центры сертификации"},
    {"CurrentUser", "Root", "Trusted Root Certification Authorities",
     "Доверенные корневые центры сертификации"},
};
static_assert(sizeof kStores / sizeof kStores[0] == static_cast<size_t>(ManagerTab::kCount));

const StoreName &store_name(ManagerTab tab) { return kStores[static_cast<size_t>(tab)]; }

std::unique_ptr<CertStore> open_store(ManagerTab tab, bool create) {
  return CertStore::open_system(store_name(tab).location, store_name(tab).store, create);
}

std::string common_name(const X509_NAME *name) {
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at >= 0) {
    unsigned char *utf8 = nullptr;
    const int n =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (n >= 0) {
      std::string out(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
      OPENSSL_free(utf8);
      return out;
    }
  }
  char buffer[256];
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

std::string expiry_text(const X509 *x, bool ru) {
  struct tm parts {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x), &parts) != 1) return std::string();
  FILETIME when{};
  UnixTimeToFileTime(static_cast<int64_t>(timegm(&parts)), &when);
  std::string out;
  return format_file_time(when, kFormatShortDate, ru, &out) == 0 ? out : std::string();
}

std::string key_base(const CertStore &store, const Certificate &cert) {
  return store.path() + "/" + cert.thumbprint();
}

bool regular_file(const std::string &path) {
  struct ::stat st {};
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

// Reads a whole file of at most limit bytes.
ManagerResult read_limited(const std::string &path, size_t limit, std::string *data,
                           uint32_t *code) {
  struct ::stat st {};
  if (!zv::stat_path(path, st) || !S_ISREG(st.st_mode)) {
    *code = kFileNotFound;
    return ManagerResult::kFileUnreadable;
  }
  if (static_cast<size_t>(st.st_size) > limit) return ManagerResult::kFileTooLarge;
  *code = zv::read_file(path, *data);
  if (*code != 0) return ManagerResult::kFileUnreadable;
  if (data->size() > limit) return ManagerResult::kFileTooLarge;  // grew meanwhile
  return ManagerResult::kOk;
}

struct KeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};

int give_passphrase(char *buffer, int size, int, void *user) {
  const auto *passphrase = static_cast<const std::string *>(user);
  if (size <= 0 || passphrase->size() >= static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

constexpr const char *kPlainKeyHead = "-----BEGIN PRIVATE KEY-----";
constexpr const char *kEncryptedKeyHead = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

// Wipes a string's whole buffer when it goes out of scope.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string *s) : s_(s) {}
  ~WipedOnExit() { OPENSSL_cleanse(s_->data(), s_->capacity()); }
  WipedOnExit(const WipedOnExit &) = delete;
  WipedOnExit &operator=(const WipedOnExit &) = delete;

 private:
  std::string *s_;
};

struct Pkcs12Free {
  void operator()(PKCS12 *p) const { PKCS12_free(p); }
};

// A key file opened: the key, the certificate a PKCS#12 file carries (else empty), and the
// file name's suffix beside the certificate.
struct OpenedKey {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  Certificate cert;
  const char *suffix = ".key";
};

ManagerResult open_pem_key(const std::string &data, const std::string &passphrase, OpenedKey *out) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  std::string given = passphrase;
  out->key.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, give_passphrase, &given)
                    : nullptr);
  OPENSSL_cleanse(given.data(), given.size());
  ERR_clear_error();
  if (out->key) return ManagerResult::kOk;
  return data.find(kEncryptedKeyHead) != std::string::npos ? ManagerResult::kKeyLocked
                                                           : ManagerResult::kNotKey;
}

// A DER PKCS#12 file: without a passphrase it is tried unprotected and with the empty one.
ManagerResult open_pkcs12(const std::string &data, const std::string &passphrase, OpenedKey *out) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  std::unique_ptr<PKCS12, Pkcs12Free> p12(
      d2i_PKCS12(nullptr, &bytes, static_cast<long>(data.size())));
  if (!p12) {
    ERR_clear_error();
    return ManagerResult::kNotKey;
  }
  EVP_PKEY *key = nullptr;
  X509 *x = nullptr;
  const bool opened = passphrase.empty()
                          ? PKCS12_parse(p12.get(), nullptr, &key, &x, nullptr) == 1 ||
                                PKCS12_parse(p12.get(), "", &key, &x, nullptr) == 1
                          : PKCS12_parse(p12.get(), passphrase.c_str(), &key, &x, nullptr) == 1;
  ERR_clear_error();
  out->key.reset(key);
  out->cert = Certificate(x);
  out->suffix = ".p12";
  if (!opened) return ManagerResult::kKeyLocked;
  return out->key ? ManagerResult::kOk : ManagerResult::kNotKey;
}

}  // namespace

bool allows_email_protection(const Certificate &cert) {
  int critical = 0;
  auto *eku = static_cast<EXTENDED_KEY_USAGE *>(
      X509_get_ext_d2i(cert.get(), NID_ext_key_usage, &critical, nullptr));
  if (eku == nullptr) return critical == -1;  // absent allows every use; undecodable none
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku) && !found; ++i)
    found = zv::capi::oid_text(sk_ASN1_OBJECT_value(eku, i)) == kEmailProtectionUsage;
  EXTENDED_KEY_USAGE_free(eku);
  return found;
}

std::vector<ManagerRow> CertManagerModel::rows(ManagerTab tab) const {
  std::vector<ManagerRow> out;
  auto store = open_store(tab, false);
  if (!store) return out;
  for (const auto &cert : store->certificates()) {
    if (!allows_email_protection(cert)) continue;
    ManagerRow row;
    row.issued_to = common_name(X509_get_subject_name(cert.get()));
    row.issued_by = common_name(X509_get_issuer_name(cert.get()));
    row.expires = expiry_text(cert.get(), russian_);
    row.email = cert.email_name();
    row.thumbprint = cert.thumbprint();
    row.private_key =
        tab == ManagerTab::kPersonal && (regular_file(key_base(*store, cert) + ".key") ||
                                         regular_file(key_base(*store, cert) + ".p12"));
    out.push_back(std::move(row));
  }
  return out;
}

Certificate CertManagerModel::certificate(ManagerTab tab, const std::string &thumbprint) const {
  auto store = open_store(tab, false);
  if (!store) return {};
  for (auto &cert : store->certificates())
    if (cert.thumbprint() == thumbprint) return cert;
  return {};
}

ManagerResult CertManagerModel::remove(ManagerTab tab, const std::string &thumbprint,
                                       uint32_t *code) const {
  *code = 0;
  auto store = open_store(tab, false);
  if (!store) return ManagerResult::kNotFound;
  const Certificate cert = certificate(tab, thumbprint);
  if (!cert) return ManagerResult::kNotFound;
  *code = store->remove(cert);
  if (*code != 0) return ManagerResult::kStoreFailed;
  if (tab != ManagerTab::kPersonal) return ManagerResult::kOk;
  // The key is of no use without its certificate, and must not stay behind readable.
  for (const char *suffix : {".key", ".p12"}) {
    const uint32_t rc = zv::remove_file(key_base(*store, cert) + suffix);
    if (rc != 0 && rc != kFileNotFound) {
      *code = rc;
      return ManagerResult::kStoreFailed;
    }
  }
  return ManagerResult::kOk;
}

ManagerResult CertManagerModel::read_certificate(const std::string &path, Certificate *cert,
                                                 uint32_t *code) const {
  *code = 0;
  std::string data;
  const ManagerResult read = read_limited(path, kMaxCertificateFile, &data, code);
  if (read != ManagerResult::kOk) return read;
  *cert = Certificate::decode(reinterpret_cast<const uint8_t *>(data.data()), data.size());
  ERR_clear_error();
  if (!*cert) return ManagerResult::kNotCertificate;
  return allows_email_protection(*cert) ? ManagerResult::kOk : ManagerResult::kNotForEmail;
}

ManagerResult CertManagerModel::add_certificate(ManagerTab tab, const Certificate &cert,
                                                uint32_t *code) const {
  *code = 0;
  auto store = open_store(tab, true);
  if (!store) return ManagerResult::kStoreFailed;
  *code = store->add(cert, zv::capi::AddMode::kKeepExisting);
  return *code == 0 ? ManagerResult::kOk : ManagerResult::kStoreFailed;
}

ManagerResult CertManagerModel::import_certificate(ManagerTab tab, const std::string &path,
                                                   uint32_t *code) const {
  Certificate cert;
  const ManagerResult read = read_certificate(path, &cert, code);
  return read == ManagerResult::kOk ? add_certificate(tab, cert, code) : read;
}

TrustQuestion CertManagerModel::trust_question(const Certificate &cert) const {
  TrustQuestion q;
  q.title = russian_ ? "Доверенный корневой сертификат" : "Trusted root certificate";
  q.question = russian_
                   ? "Этот сертификат станет доверенным корневым: все сертификаты, выпущенные от "
                     "его имени, будут считаться действительными. Добавляйте его, только если "
                     "отпечаток совпадает с отпечатком, полученным от центра сертификации. "
                     "Добавить сертификат?"
                   : "This certificate will become a trusted root: every certificate issued in its "
                     "name will be taken as valid. Add it only when its thumbprint equals the one "
                     "the certification authority gave you. Add the certificate?";
  q.subject_label = russian_ ? "Субъект:" : "Subject:";
  q.subject = name_text(X509_get_subject_name(cert.get()));
  q.thumbprint_label = russian_ ? "Отпечаток (SHA-1):" : "Thumbprint (SHA-1):";
  const std::string hex = cert.thumbprint();
  for (size_t i = 0; i < hex.size(); i += 2) q.thumbprint += (i ? " " : "") + hex.substr(i, 2);
  return q;
}

bool CertManagerModel::key_file_encrypted(const std::string &pem) {
  return pem.find(kEncryptedKeyHead) != std::string::npos;
}

ManagerResult CertManagerModel::import_key(const std::string &path, const std::string &passphrase,
                                           uint32_t *code) const {
  *code = 0;
  std::string data;
  const WipedOnExit wiped(&data);  // a plain key file holds the key in the clear
  const ManagerResult read = read_limited(path, kMaxKeyFile, &data, code);
  if (read != ManagerResult::kOk) return read;
  zv::capi::ensure_gost_engine();
  OpenedKey opened;
  const ManagerResult open =
      data.find(kPlainKeyHead) != std::string::npos || key_file_encrypted(data)
          ? open_pem_key(data, passphrase, &opened)
          : open_pkcs12(data, passphrase, &opened);
  if (open != ManagerResult::kOk) return open;
  // A PKCS#12 file brings its certificate: the key is of no use without it in the store.
  if (opened.cert && allows_email_protection(opened.cert) &&
      X509_check_private_key(opened.cert.get(), opened.key.get()) == 1) {
    const ManagerResult added = add_certificate(ManagerTab::kPersonal, opened.cert, code);
    if (added != ManagerResult::kOk) return added;
  }
  ERR_clear_error();
  auto store = open_store(ManagerTab::kPersonal, false);
  if (!store) return ManagerResult::kNoMatchingCertificate;
  // Every personal certificate of this key gets it (a renewed certificate may keep its key).
  bool matched = false;
  for (const auto &cert : store->certificates()) {
    const bool match = X509_check_private_key(cert.get(), opened.key.get()) == 1;
    ERR_clear_error();
    if (!match) continue;
    matched = true;
    *code = zv::write_file_atomic(key_base(*store, cert) + opened.suffix, data, 0600);
    if (*code != 0) return ManagerResult::kStoreFailed;
  }
  return matched ? ManagerResult::kOk : ManagerResult::kNoMatchingCertificate;
}

std::string CertManagerModel::caption() const { return russian_ ? "Сертификаты" : "Certificates"; }

std::string CertManagerModel::tab_name(ManagerTab tab) const {
  return russian_ ? store_name(tab).russian : store_name(tab).english;
}

std::vector<std::string> CertManagerModel::columns() const {
  if (russian_)
    return {"Кому выдан", "Кем выдан", "Срок действия", "Электронная почта", "Закрытый ключ"};
  return {"Issued To", "Issued By", "Expiration Date", "E-mail", "Private Key"};
}

std::string CertManagerModel::yes() const { return russian_ ? "Есть" : "Yes"; }
std::string CertManagerModel::import_label() const { return russian_ ? "Импорт..." : "Import..."; }
std::string CertManagerModel::import_key_label() const {
  return russian_ ? "Импорт ключа..." : "Import key...";
}
std::string CertManagerModel::remove_label() const { return russian_ ? "Удалить" : "Remove"; }
std::string CertManagerModel::view_label() const { return russian_ ? "Просмотр" : "View"; }
std::string CertManagerModel::close_label() const { return russian_ ? "Закрыть" : "Close"; }

std::string CertManagerModel::purpose_text() const {
  return std::string(russian_ ? "Назначение: защищённая электронная почта ("
                              : "Intended purpose: Secure e-mail (") +
         kEmailProtectionUsage + ")";
}

std::string CertManagerModel::confirm_remove(const ManagerRow &row) const {
  return russian_ ? "Удалить сертификат \"" + row.issued_to + "\" из этого хранилища?"
                  : "Remove the certificate \"" + row.issued_to + "\" from this store?";
}

std::string CertManagerModel::passphrase_prompt() const {
  return russian_ ? "Пароль файла ключа:" : "Passphrase of the key file:";
}

std::string CertManagerModel::result_text(ManagerResult result, uint32_t code) const {
  struct Row {
    ManagerResult result;
    const char *english, *russian;
  };
  static const Row kRows[] = {
      {ManagerResult::kOk, "Done.", "Выполнено."},
      {ManagerResult::kFileUnreadable, "The file cannot be read.", "Не удаётся прочитать файл."},
      {ManagerResult::kFileTooLarge, "The file is too large.", "Файл слишком велик."},
      {ManagerResult::kNotCertificate, "The file holds no certificate.",
       "В файле нет сертификата."},
      {ManagerResult::kNotForEmail, "The certificate is not meant for e-mail protection.",
       "Сертификат не предназначен для защиты электронной почты."},
      {ManagerResult::kStoreFailed, "The certificate store cannot be changed.",
       "Не удаётся изменить хранилище сертификатов."},
      {ManagerResult::kNotKey, "The file holds no private key (PKCS#8 PEM or PKCS#12).",
       "В файле нет закрытого ключа (PKCS#8 PEM или PKCS#12)."},
      {ManagerResult::kKeyLocked, "The passphrase does not open the key.",
       "Пароль не подходит к ключу."},
      {ManagerResult::kNoMatchingCertificate,
       "No personal certificate has this key. Import the certificate first.",
       "Ни у одного личного сертификата нет такого ключа. Сначала импортируйте сертификат."},
      {ManagerResult::kNotFound, "The certificate is no longer in the store.",
       "Сертификата уже нет в хранилище."},
      {ManagerResult::kDeclined, "Not added.", "Не добавлен."},
      {ManagerResult::kBadFileName,
       "The file name has characters that file names here cannot hold (windows-1251 only). "
       "Rename the file or copy it under a name in Latin or Cyrillic letters.",
       "В имени файла есть символы, которых не может быть в именах файлов здесь (только "
       "windows-1251). Переименуйте файл или скопируйте его под именем из латинских или "
       "русских букв."},
  };
  std::string text;
  for (const Row &r : kRows)
    if (r.result == result) text = russian_ ? r.russian : r.english;
  if (code != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, " [0x%X]", code);
    text += hex;
  }
  return text;
}

std::string CertManagerModel::describe() const {
  constexpr size_t kNamesPerStore = 10;  // the event-log line stays short
  std::string out = caption() + " (" + kEmailProtectionUsage + ")";
  for (size_t t = 0; t < static_cast<size_t>(ManagerTab::kCount); ++t) {
    const auto tab = static_cast<ManagerTab>(t);
    const std::vector<ManagerRow> list = rows(tab);
    out += "; " + tab_name(tab) + ": " + std::to_string(list.size());
    for (size_t i = 0; i < list.size() && i < kNamesPerStore; ++i) {
      out += (i == 0 ? " - " : ", ") + list[i].issued_to;
      if (!list[i].email.empty()) out += " <" + list[i].email + ">";
      if (list[i].private_key) out += " (" + columns()[4] + ")";
    }
    if (list.size() > kNamesPerStore) out += ", ...";
  }
  return out;
}

}  // namespace tmrui
