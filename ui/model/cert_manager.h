// The certificate manager over the certificate stores: the personal, other people's,
// intermediate and trusted-root stores of the current user, each listed with the
// certificates that may protect e-mail (extended key usage 1.3.6.1.5.5.7.3.4, or none, which
// allows every use); removing a certificate (with its key in the personal store); importing a
// certificate file into a store (into the trusted roots only after the user's yes) and a key
// file (PKCS#8 PEM or PKCS#12) beside its certificate in the personal store.
// Every file access goes through platform/fs; paths are the system's windows-1251 path text.
// Texts are UTF-8, English or Russian.
#ifndef TMRUI_MODEL_CERT_MANAGER_H
#define TMRUI_MODEL_CERT_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

#include "capi/certificate.h"

namespace tmrui {

enum class ManagerTab { kPersonal, kOtherPeople, kIntermediate, kRoot, kCount };

struct ManagerRow {
  std::string issued_to, issued_by, expires, email;
  std::string thumbprint;  // the certificate's name in its store
  bool private_key = false;
};

enum class ManagerResult {
  kOk,
  kFileUnreadable,         // the file cannot be read
  kFileTooLarge,           // above the limit of its kind
  kNotCertificate,         // no certificate in the file
  kNotForEmail,            // its extended key usage leaves out e-mail protection
  kStoreFailed,            // the store cannot be opened or written
  kNotKey,                 // no PKCS#8 PEM or PKCS#12 private key in the file
  kKeyLocked,              // encrypted, and the passphrase does not open it
  kNoMatchingCertificate,  // no certificate of the personal store has this key
  kNotFound,               // the certificate is not in the store (any more)
  kDeclined,               // the user did not confirm adding a trusted root
  kBadFileName,            // the chosen file's name has no windows-1251 form
};

// What the user is asked before a certificate becomes a trusted root.
struct TrustQuestion {
  std::string title, question, subject_label, subject, thumbprint_label, thumbprint;
};

// Limits on imported files.
constexpr size_t kMaxCertificateFile = 64 * 1024;
constexpr size_t kMaxKeyFile = 64 * 1024;

// The e-mail protection usage the manager filters on.
constexpr const char *kEmailProtectionUsage = "1.3.6.1.5.5.7.3.4";

// True when the certificate may protect e-mail: no extended key usage, or one that names it.
bool allows_email_protection(const zv::capi::Certificate &cert);

class CertManagerModel {
 public:
  explicit CertManagerModel(bool russian) : russian_(russian) {}

  // The store's rows, filtered on e-mail protection, in the store's file order.
  std::vector<ManagerRow> rows(ManagerTab tab) const;
  // The certificate of a row; empty when it is gone.
  zv::capi::Certificate certificate(ManagerTab tab, const std::string &thumbprint) const;

  // Removes the certificate, and in the personal store its key file(s).
  ManagerResult remove(ManagerTab tab, const std::string &thumbprint, uint32_t *code) const;
  // The certificate of a DER or PEM file, when it may protect e-mail.
  ManagerResult read_certificate(const std::string &path, zv::capi::Certificate *cert,
                                 uint32_t *code) const;
  // Adds it to the tab's store (a certificate already there stays). The view asks first
  // when needs_trust_decision(tab).
  ManagerResult add_certificate(ManagerTab tab, const zv::capi::Certificate &cert,
                                uint32_t *code) const;
  // read_certificate, then add_certificate.
  ManagerResult import_certificate(ManagerTab tab, const std::string &path, uint32_t *code) const;
  // Adding to this store makes the certificate a trust anchor: the user decides.
  static bool needs_trust_decision(ManagerTab tab) { return tab == ManagerTab::kRoot; }
  TrustQuestion trust_question(const zv::capi::Certificate &cert) const;
  // Imports a key file: PKCS#8 PEM (plain or encrypted) as <thumbprint>.key, or PKCS#12 as
  // <thumbprint>.p12 (its own certificate is added to the personal store first when it may
  // protect e-mail), mode 0600, beside every personal certificate whose public key it
  // matches. The file is kept as it is, so an encrypted key stays encrypted. An encrypted
  // file the passphrase does not open gives kKeyLocked (the view then asks for one).
  ManagerResult import_key(const std::string &path, const std::string &passphrase,
                           uint32_t *code) const;
  // True when the PEM key file is encrypted (a passphrase is needed).
  static bool key_file_encrypted(const std::string &pem);

  // Texts.
  std::string caption() const;
  std::string tab_name(ManagerTab tab) const;
  std::vector<std::string> columns() const;  // issued to, issued by, expires, e-mail, key
  std::string yes() const;
  std::string import_label() const, import_key_label() const, remove_label() const,
      view_label() const, close_label() const;
  std::string purpose_text() const;  // the usage filter shown above the lists
  std::string confirm_remove(const ManagerRow &row) const;
  std::string passphrase_prompt() const;
  std::string result_text(ManagerResult result, uint32_t code) const;
  // One line of what the manager shows, for the event log without a display.
  std::string describe() const;

  bool russian() const { return russian_; }

 private:
  bool russian_;
};

}  // namespace tmrui

#endif
