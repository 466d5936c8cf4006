/*
 * Loads, checks and saves the mail accounts of each profile across two kinds of file: the main
 * file, which lists the profiles and has a section per account address, and a .cfg file per
 * profile with numbered User sections. Loading runs from the profile list to the account list to
 * one account. The values shown are held beside a copy of those loaded, and the difference decides
 * whether leaving asks a question and which keys are written. Saving writes the main file, then
 * the profile file, and only then makes the shown values the new baseline.
 */
#include "model/account_page.h"

#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "capi/name_text.h"
#include "conf_file.h"
#include "jlog/jlog.h"
#include "model/config_dialog.h"
#include "model/root_page.h"
#include "model/texts.h"
#include "password_scrambler.h"
#include "tmr_conf.h"

namespace tmrconf {
namespace {

constexpr char kProfiles[] = "Profiles";
constexpr char kUsers[] = "Users";
constexpr const char *kProtocols[] = {"IMAP", "POP3"};

std::string Numbered(const char *prefix, size_t i) { return prefix + std::to_string(i); }

// Bytes that are empty or do not parse as an X.509 name give an empty text; a long one is cut to
// 1023 bytes.
std::string IssuerText(const std::vector<uint8_t> &der) {
  if (der.empty()) return {};
  const unsigned char *p = der.data();
  X509_NAME *name = d2i_X509_NAME(nullptr, &p, long(der.size()));
  if (name == nullptr) return {};
  std::string text = zv::capi::x500_name_text_reversed(name);
  X509_NAME_free(name);
  return text.substr(0, 1023);
}

// No selection, -1 on the page, is stored as 0xFFFFFFFF.
uint32_t Index(int i) { return i < 0 ? 0xFFFFFFFFu : uint32_t(i); }
// Keeps an absent value apart from a wrong one. With count 4 and missing 3, a stored 2 gives 2,
// 0xFFFFFFFF gives 3, and 7 gives -1, no selection.
int FromIndex(uint32_t v, int count, int missing) {
  if (v == 0xFFFFFFFFu) return missing;
  return v < uint32_t(count) ? int(v) : -1;
}

bool Refused(const std::string &s, const char *extra) {
  if (s.empty()) return true;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20. A NUL is caught by
  // the first test, before strchr could match it with its own terminator.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || std::strchr(extra, char(c)) != nullptr) return true;
  return false;
}

}  // namespace

// The name becomes a file name in ProfilePath, so separators and the two dot folders must be
// refused.
bool BadProfileName(const std::string &name) {
  return Refused(name, "()[]\\/:*?\"<>|;=") || name == "." || name == "..";
}
// The address names a section of the main file, so characters such as brackets are refused.
bool BadAddress(const std::string &address) { return Refused(address, "[]; "); }

CRXAccount::CRXAccount(CRxconfigDlg &owner, Messages &messages)
    : CRXDlgCommon(kPageAccounts, owner, messages) {}

// Returns an empty string when the path cannot be had; callers test for that.
std::string CRXAccount::MainPath() const {
  char path[260];
  if (ZV_FAILED(TMR_ConfFilePath(path))) return {};
  return path;
}

std::string CRXAccount::ProfilePath() const {
  const std::string main = MainPath();
  if (main.empty() || profile < 0) return {};
  // The profile's file lies beside the main one: for "/srv/config/tmrdrq.cfg" and the profile
  // "Sales" it is "/srv/config/Sales.cfg".
  const size_t slash = main.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : main.substr(0, slash);
  return dir + "/" + profiles[size_t(profile)].name + ".cfg";
}

// No selected profile, or one without a type, counts as SMTP.
bool CRXAccount::smtp() const {
  return profile < 0 || profiles[size_t(profile)].type.empty() ||
         profiles[size_t(profile)].type == "SMTP";
}

void CRXAccount::Load() {
  CRXDlgCommon::Load();
  profiles.clear();
  profile = -1;
  const std::string path = MainPath();
  if (path.empty()) return messages_.Show(text::kNoConfPath, Icon::kInformation);
  conf_file file(path.c_str(), conf_file::if_exists);
  if (file.status != 0) return messages_.Show(text::kConfOpenError, Icon::kInformation);
  std::string current;
  file.GetString("Init", "profile", current);
  conf_list names;
  file.GetStringList(kProfiles, "num", "profile", names);
  for (const std::string &name : names) {
    Profile p{name, {}};
    // The list's size before the push is this profile's index, and so the number of its type key.
    file.GetString(kProfiles, Numbered("profile_type", profiles.size()).c_str(), p.type);
    // Without a match the index stays -1, and LoadAccounts then shows an empty list.
    if (name == current) profile = int(profiles.size());
    profiles.push_back(p);
  }
  LoadAccounts();
}

// Drops edits without asking, so LeaveAccount has to come first, as in OnAddProfile.
void CRXAccount::OnProfileChange(int index) {
  if (index < 0 || size_t(index) >= profiles.size()) return;
  profile = index;
  LoadAccounts();
}

void CRXAccount::LoadAccounts() {
  accounts.clear();
  account = -1;
  unsaved_account_ = false;
  const std::string path = ProfilePath();
  if (!path.empty()) {
    conf_file file(path.c_str(), conf_file::if_exists);
    conf_list emails;
    if (file.status == 0) file.GetSectionValues(kUsers, "User", "email", emails);
    // A position in this list is also the number of the account's User section, which the load,
    // save and delete steps rely on.
    accounts.assign(emails.begin(), emails.end());
  }
  if (!accounts.empty()) account = 0;
  LoadAccount();
}

void CRXAccount::OnAccountChange(int index) {
  if (index < 0 || size_t(index) >= accounts.size()) return;
  account = index;
  unsaved_account_ = false;
  LoadAccount();
}

void CRXAccount::LoadAccount() {
  Account a;
  cert_chosen_ = false;
  if (account >= 0) {
    conf_file file(ProfilePath().c_str(), conf_file::if_exists);
    conf_values v;
    // The results come back by position in these three lists: texts[4] is "outserver", numbers[5]
    // is "auth" and bins[1] is "CertSerialNumber". A key put in the middle shifts the indexes used
    // below.
    file.GetValues(Numbered("User", size_t(account)).c_str(),
                   {"server", "username", "password", "conntype", "outserver"},
                   {"enabled", "port", "usetlsin", "outport", "usetlsout", "auth"},
                   {"CertIssuer", "CertSerialNumber"}, v);
    a.issuer_der = v.bins[0];
    a.serial_le = v.bins[1];
    a.issuer_text = IssuerText(a.issuer_der);
    a.serial_text = SerialText(a.serial_le);
    // 0xFFFFFFFF is treated as no value throughout: disabled here, the default for a port, the
    // last of four choices for the TLS and auth fields.
    a.enabled = v.numbers[0] != 0 && v.numbers[0] != 0xFFFFFFFFu;
    if (smtp()) {
      const std::string conntype = v.texts[3].empty() ? "IMAP" : v.texts[3];
      a.server = v.texts[0];
      a.login = v.texts[1].empty() ? accounts[size_t(account)] : v.texts[1];
      gw::PasswordFromStoredText(v.texts[2], a.password);
      a.protocol = strcasecmp(conntype.c_str(), "IMAP") == 0   ? 0
                   : strcasecmp(conntype.c_str(), "POP3") == 0 ? 1
                                                               : -1;
      const uint32_t port = v.numbers[1];
      // Without a stored port, "IMAP" gets 143 and any other type 110.
      a.port = std::to_string(port == 0 || port == 0xFFFFFFFFu ? (conntype == "IMAP" ? 143 : 110)
                                                               : port);
      a.tls_in = FromIndex(v.numbers[2], 4, 3);
      a.outserver = v.texts[4];
      const uint32_t outport = v.numbers[3];
      a.outport = std::to_string(outport == 0 || outport == 0xFFFFFFFFu ? 25 : outport);
      a.tls_out = FromIndex(v.numbers[4], 4, 3);
      a.auth = FromIndex(v.numbers[5], 4, 3);
    }
  }
  values_shown = a;
  loaded_ = a;
  if (unsaved_account_) {
    values_shown.login = accounts[size_t(account)];
    loaded_ = Account();  // nothing of it is in the files yet
    // Blank ports differ from any port that passes Validate, so both are written on the first
    // save.
    loaded_.port = loaded_.outport = "";
  }
}

std::string CRXAccount::Validate() const {
  if (account < 0 || !smtp()) return {};
  // The loop goes over pointers so that the message can tell which of the two fields failed. Ports
  // from 1 to 9999 pass.
  for (const std::string *port : {&values_shown.port, &values_shown.outport}) {
    uint32_t n = 0;
    if (!ParseEditNumber(*port, 9999, &n) || n < 1)
      return Format(text::kRangeError, port == &values_shown.port ? "port" : "outport", 1u, 9999u);
  }
  return {};
}

void CRXAccount::OnCertificateChosen(const CertChoice &choice) {
  values_shown.issuer_der = choice.issuer_der;
  values_shown.serial_le = choice.serial_le;
  values_shown.issuer_text = choice.issuer;
  values_shown.serial_text = choice.serial;
  // Noted separately from the values, so choosing the same certificate again still writes it.
  cert_chosen_ = true;
  SetModified();
}

bool CRXAccount::AccountChanged() const {
  return account >= 0 && (values_shown != loaded_ || cert_chosen_ || unsaved_account_);
}

// False means the save failed, and the caller must stay on this account.
bool CRXAccount::LeaveAccount() {
  if (read_only() || !AccountChanged()) return true;
  if (messages_.AskYesNo(text::kAccountChanged)) return SaveAccount();
  values_shown = loaded_;
  cert_chosen_ = false;
  if (unsaved_account_) {  // nothing of it was written
    accounts.erase(accounts.begin() + account);
    // No account is selected now; the caller loads or selects one next.
    account = -1;
    unsaved_account_ = false;
  }
  return true;
}

bool CRXAccount::Save(SaveMode) {
  // The mode makes no difference: an unchanged account counts as saved without touching a file.
  if (read_only() || !AccountChanged()) return true;
  return SaveAccount();
}

// Needs a selected account; both callers make sure of it through AccountChanged. Values that fail
// Validate return false without a message.
bool CRXAccount::SaveAccount() {
  const Account &a = values_shown;
  if (!Validate().empty()) return false;
  // Required server values are checked before either file is written.
  if (smtp()) {
    const char *missing = a.server.empty()      ? text::kServerWriteError
                          : a.password.empty()  ? text::kPasswordWriteError
                          : a.outserver.empty() ? text::kOutServerWriteError
                                                : nullptr;
    if (missing != nullptr) {
      messages_.Show(missing, Icon::kInformation);
      return false;
    }
  }
  const std::string address = accounts[size_t(account)];
  const bool fresh = unsaved_account_;
  // The certificate is written only when the person chose one: a remembered certificate is
  // never replaced by an empty one.
  auto put_common = [&](conf_file &f, const char *section) {
    // Runs twice with the same keys: for the main file under the address, and for the profile file
    // under the numbered User section.
    uint32_t rc = 0;
    if (cert_chosen_) {
      rc |= f.PutBin(section, "CertIssuer", a.issuer_der);
      rc |= f.PutBin(section, "CertSerialNumber", a.serial_le);
    }
    if (fresh || a.enabled != loaded_.enabled) rc |= f.PutULONG(section, "enabled", a.enabled);
    return rc;
  };
  conf_file main(MainPath().c_str(), conf_file::if_exists);
  if (main.status != 0 || ZV_FAILED(put_common(main, address.c_str())) ||
      (main.modified && ZV_FAILED(main.Save()))) {
    main.modified = 0;
    messages_.Show(text::kSaveConfError, Icon::kInformation);
    return false;
  }
  main.modified = 0;
  // The main file is already saved here. If this one fails, the loaded values and marks stay as
  // they were, so another save writes the same changes to both.
  conf_file pf(ProfilePath().c_str(), conf_file::if_exists);
  const std::string section = Numbered("User", size_t(account));
  const char *s = section.c_str();
  uint32_t rc = pf.status != 0 ? 1u : put_common(pf, s);
  if (fresh) rc |= pf.PutString(s, "email", address);
  if (smtp()) {
    auto text = [&](const char *key, const std::string &now, const std::string &before) {
      // Unchanged keys are left alone, so what the file holds for them stays.
      if (fresh || now != before) rc |= pf.PutString(s, key, now);
    };
    auto number = [&](const char *key, uint32_t now, uint32_t before) {
      if (fresh || now != before) rc |= pf.PutULONG(s, key, now);
    };
    uint32_t port = 0, outport = 0;
    ParseEditNumber(a.port, 9999, &port);
    ParseEditNumber(a.outport, 9999, &outport);
    text("server", a.server, loaded_.server);
    // The change is judged on the text, so the complement is passed as the old number: it differs
    // from any port and forces the write.
    if (fresh || a.port != loaded_.port) number("port", port, ~port);
    // An empty login is not written; without a stored one, LoadAccount shows the address.
    if (!a.login.empty()) text("username", a.login, loaded_.login);
    if (fresh || a.password != loaded_.password)
      rc |= pf.PutString(s, "password", gw::StoredPasswordText(a.password));
    text("conntype", a.protocol < 0 ? "" : kProtocols[a.protocol],
         loaded_.protocol < 0 ? "" : kProtocols[loaded_.protocol]);
    number("usetlsin", Index(a.tls_in), Index(loaded_.tls_in));
    text("outserver", a.outserver, loaded_.outserver);
    if (fresh || a.outport != loaded_.outport) number("outport", outport, ~outport);
    number("usetlsout", Index(a.tls_out), Index(loaded_.tls_out));
    number("auth", Index(a.auth), Index(loaded_.auth));
  }
  // A new account is last in the list, so the size is its index plus one: User2 makes num 3.
  if (fresh) rc |= pf.PutULONG(kUsers, "num", uint32_t(accounts.size()));
  if (ZV_FAILED(rc) || (pf.modified && ZV_FAILED(pf.Save()))) {
    pf.modified = 0;
    messages_.Show(text::kSaveConfError, Icon::kInformation);
    return false;
  }
  pf.modified = 0;
  loaded_ = values_shown;
  cert_chosen_ = false;
  unsaved_account_ = false;
  return true;
}
}  // namespace tmrconf
