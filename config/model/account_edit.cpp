// `CRXAccount`: adding and deleting profiles and accounts.
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "conf_file.h"
#include "jlog/jlog.h"
#include "model/account_page.h"
#include "model/config_dialog.h"
#include "model/root_page.h"
#include "model/texts.h"

namespace tmrconf {
namespace {

constexpr char kProfiles[] = "Profiles";
// Indexes start at 0: Numbered("profile", 2) is "profile2".
std::string Numbered(const char *prefix, size_t i) { return prefix + std::to_string(i); }

// The characters pass through unsigned char because std::tolower is undefined for negative values,
// which bytes above 0x7F can be as plain char.
std::string LowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The root page lists the profiles by index: it reads them again after a change here, so
// that its current profile stays the same profile by name.
void RefreshRoot(CRxconfigDlg &owner) {
  // Does nothing when the page there is not a CProtPass, since the cast then gives null.
  if (auto *root = dynamic_cast<CProtPass *>(owner.page(kPageRoot))) root->OnProfileDropDown();
}

// Writes the file when every change before reached it, and says so when it could not. Either
// way nothing is left for the file's destructor to write.
bool Written(conf_file &file, uint32_t rc, Messages &messages) {
  // A failed change short-circuits the save, so a half-made set of changes does not reach the
  // file.
  const bool ok = !ZV_FAILED(rc) && !ZV_FAILED(file.Save());
  file.modified = 0;
  if (!ok) messages.Show(text::kSaveConfError, Icon::kInformation);
  return ok;
}

}  // namespace

// Returns the message to show, or an empty string when the name can be used. Names that differ
// only in case count as the same.
std::string CRXAccount::RefuseProfileName(const std::string &name) const {
  if (BadProfileName(name)) return text::kBadName;
  for (const Profile &p : profiles)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return text::kProfileExists;
  return {};
}

// Checks the lower-case form, because OnAddAccount lists the address in that form.
std::string CRXAccount::RefuseAddress(const std::string &typed) const {
  const std::string address = LowerCase(typed);
  if (BadAddress(address)) return text::kBadName;
  for (const std::string &a : accounts)
    if (strcasecmp(a.c_str(), address.c_str()) == 0) return text::kAccountExists;
  return {};
}

bool CRXAccount::OnAddProfile(const std::string &name, const std::string &type) {
  if (const std::string refused = RefuseProfileName(name); !refused.empty()) {
    messages_.Show(refused, Icon::kInformation);
    return false;
  }
  if (!LeaveAccount()) return false;  // the new profile is shown next
  const auto opened = OpenMainFile();
  if (!opened) return false;
  conf_file &file = *opened;
  uint32_t num = 0;
  file.GetULONG(kProfiles, "num", &num);
  // The old count is the next free index: with num 2 the new profile becomes profile2 and
  // profile_type2, and num becomes 3.
  uint32_t rc = file.PutString(kProfiles, Numbered("profile", num).c_str(), name);
  rc |= file.PutString(kProfiles, Numbered("profile_type", num).c_str(), type);
  rc |= file.PutULONG(kProfiles, "num", num + 1);
  if (!Written(file, rc, messages_)) return false;
  Load();  // the list as the file holds it now
  // Load selects the profile named in "Init", so the new one has to be picked by name afterwards.
  for (size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i].name == name) OnProfileChange(int(i));
  RefreshRoot(owner_);
  return true;
}

bool CRXAccount::OnDeleteProfile(
    const std::function<int(const std::vector<Profile> &)> &choose_current) {
  if (profile < 0) return false;
  const auto opened = OpenMainFile();
  if (!opened) return false;
  conf_file &file = *opened;
  uint32_t num = 0;
  file.GetULONG(kProfiles, "num", &num);
  const size_t k = size_t(profile);
  // The index comes from the page's list, but the file may have changed since and hold fewer
  // profiles.
  if (k >= num) {
    messages_.Show(text::kBadIndex, Icon::kInformation);
    return false;
  }
  const std::string name = profiles[k].name;
  std::string current;
  file.GetString("Init", "profile", current);
  uint32_t rc = file.DeleteKey(kProfiles, Numbered("profile", k).c_str());
  rc |= file.DeleteKey(kProfiles, Numbered("profile_type", k).c_str());
  // Closes the gap from the bottom up, so each target name has just been freed. Deleting index 1
  // of 4 moves profile2 to profile1 and profile3 to profile2, and num becomes 3.
  for (size_t i = k; i + 1 < num; ++i) {
    rc |= file.RenameKey(kProfiles, Numbered("profile", i + 1).c_str(),
                         Numbered("profile", i).c_str());
    rc |= file.RenameKey(kProfiles, Numbered("profile_type", i + 1).c_str(),
                         Numbered("profile_type", i).c_str());
  }
  rc |= file.PutULONG(kProfiles, "num", num - 1);
  // A copy, because the page's own list must stay as it is if the write fails.
  std::vector<Profile> rest = profiles;
  rest.erase(rest.begin() + long(k));
  // Deleting the current profile: the person says which one becomes current.
  if (!current.empty() && current == name && !rest.empty()) {
    const int chosen = choose_current(rest);
    // The choice is an index into the shortened list. One outside it, such as -1, leaves "Init"
    // naming the deleted profile; Load then finds no match, and the first profile is shown
    // instead.
    if (chosen >= 0 && size_t(chosen) < rest.size()) {
      rc |= file.PutString("Init", "profile", rest[size_t(chosen)].name);
      rc |= file.PutString("Init", "profile_type", rest[size_t(chosen)].type);
    }
  }
  if (!Written(file, rc, messages_)) return false;
  Load();
  if (profile < 0 && !profiles.empty()) OnProfileChange(0);
  RefreshRoot(owner_);
  return true;
}

bool CRXAccount::OnAddAccount(const std::string &typed) {
  if (profile < 0) return false;
  // In a profile that is not SMTP the typed address is ignored and the accounts are imported.
  if (!smtp()) return OnImportUsers();
  if (const std::string refused = RefuseAddress(typed); !refused.empty()) {
    messages_.Show(refused, Icon::kInformation);
    return false;
  }
  const std::string address = LowerCase(typed);
  if (!Save(SaveMode::kChanged)) return false;  // the account shown first
  accounts.push_back(address);
  account = int(accounts.size()) - 1;
  // Must be set before LoadAccount, which then uses the address as login and blanks the loaded
  // values, so that every field counts as changed.
  unsaved_account_ = true;
  LoadAccount();
  SetModified();
  return true;
}

bool CRXAccount::OnDeleteAccount() {
  if (account < 0) return false;
  const size_t n = size_t(account);
  // An unsaved account is the last in the list, so no section needs a new number.
  if (unsaved_account_) {  // never written: only the list changes
    accounts.erase(accounts.begin() + long(n));
  } else {
    conf_file file(ProfilePath().c_str(), conf_file::if_exists);
    uint32_t rc = file.status != 0 ? 1u : file.DeleteSection(Numbered("User", n).c_str());
    // Later sections move down one number: deleting User1 of 4 turns User2 into User1 and User3
    // into User2. The loop stops at the first failure, and Written then discards what was done in
    // memory.
    for (size_t u = n + 1; u < accounts.size() && !ZV_FAILED(rc); ++u)
      rc = file.RenameSection(Numbered("User", u).c_str(), Numbered("User", u - 1).c_str());
    if (!ZV_FAILED(rc)) rc = file.PutULONG("Users", "num", uint32_t(accounts.size() - 1));
    if (!Written(file, rc, messages_)) return false;
    // The list follows only once the file is saved, so a failure leaves the page and the file in
    // agreement.
    accounts.erase(accounts.begin() + long(n));
  }
  account = accounts.empty() ? -1 : 0;
  // Cleared before LoadAccount, which would otherwise index the list with account, possibly -1.
  unsaved_account_ = false;
  LoadAccount();
  return true;
}

}  // namespace tmrconf
