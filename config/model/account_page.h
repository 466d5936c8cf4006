// `CRXAccount`: the accounts and profiles page. Profiles of the main file ([Profiles]), the
// accounts of the selected profile's file ([Users], User<n>), and for the selected account
// its working certificate, enabled flag and, for "SMTP" profiles, its server settings.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/cert_chooser.h"
#include "model/page_base.h"

namespace tmrconf {

struct Profile {
  std::string name, type;  // type "SMTP" or "EX"
};

// The values of one account as the page shows them.
struct Account {
  bool enabled = false;
  std::vector<uint8_t> issuer_der, serial_le;  // the remembered certificate
  std::string issuer_text, serial_text;
  std::string server, port = "143", login, password, outserver, outport = "25";
  int protocol = 0;                       // 0 "IMAP", 1 "POP3", -1 none
  int tls_in = 3, tls_out = 3, auth = 3;  // list indexes, -1 none
  bool operator==(const Account &) const = default;
};

// A profile or account name the page refuses: empty, "(" or ")", a character that cannot
// stand in a file name or a section name, or a control character.
bool BadProfileName(const std::string &name);
bool BadAddress(const std::string &address);

class CRXAccount : public CRXDlgCommon {
 public:
  CRXAccount(CRxconfigDlg &owner, Messages &messages);
  void Load() override;
  bool Save(SaveMode mode) override;
  std::string Validate() const override;

  // The message that refuses a new profile's name (a bad name or a duplicate whatever the
  // case), empty when the profile can be added.
  std::string RefuseProfileName(const std::string &name) const;
  // The same for an address added to an "SMTP" profile.
  std::string RefuseAddress(const std::string &address) const;

  void OnProfileChange(int index);
  void OnAccountChange(int index);
  // The shown account holds changes that are not in the files yet.
  bool AccountChanged() const;
  // Before another account or profile is shown: when the shown account changed, the person
  // is asked whether to save it. Yes saves (false when that failed: the account stays
  // shown); No drops the changes, and an added account that was never saved leaves the list.
  bool LeaveAccount();
  // choose_current: asked for the index (into the remaining profiles) that becomes current
  // when the current profile is deleted; -1 leaves [Init] as it is.
  bool OnAddProfile(const std::string &name, const std::string &type);
  bool OnDeleteProfile(const std::function<int(const std::vector<Profile> &)> &choose_current);
  bool OnAddAccount(const std::string &address);
  bool OnDeleteAccount();
  // The person chose a certificate in `CSelCert`: remembered at the next save.
  void OnCertificateChosen(const CertChoice &choice);
  // The users of the selected "EX" profile, learnt through this module's own MAPI logon,
  // become its accounts (ImportUsers). False when nothing changed.
  bool OnImportUsers();
  // The addresses become the profile's accounts in this order. An address that was an
  // account before keeps its section (certificate, enabled flag) under its new number; a
  // new one gets a section with only its address. An address that cannot name a section is
  // left out.
  bool ImportUsers(const std::vector<std::string> &addresses);

  bool smtp() const;
  Messages &messages() { return messages_; }
  std::vector<Profile> profiles;
  int profile = -1;
  std::vector<std::string> accounts;
  int account = -1;
  Account values_shown;  // what the controls show

 private:
  std::string MainPath() const;
  std::string ProfilePath() const;
  void LoadAccounts();
  void LoadAccount();
  bool SaveAccount();

  Account loaded_;
  bool cert_chosen_ = false;
  bool unsaved_account_ = false;
};

}  // namespace tmrconf
