// `CRXAccount`: the users of an "EX" profile become the profile's accounts.
#include <strings.h>

#include "conf_file.h"
#include "jlog/jlog.h"
#include "model/account_page.h"
#include "model/mapi_profile_users.h"
#include "model/texts.h"

namespace tmrconf {
namespace {

constexpr char kUsers[] = "Users";
// Where an earlier user's section waits while the list is renumbered.
constexpr char kEarlier[] = "EarlierUser";

std::string Numbered(const char *prefix, size_t i) { return prefix + std::to_string(i); }

}  // namespace

bool CRXAccount::OnImportUsers() {
  if (profile < 0 || smtp() || read_only() || !LeaveAccount()) return false;
  std::vector<std::string> users;
  if (!ProfileUsers(profiles[size_t(profile)].name, messages_, &users)) return false;
  return ImportUsers(users);
}

bool CRXAccount::ImportUsers(const std::vector<std::string> &found) {
  std::vector<std::string> users;
  for (const std::string &address : found) {
    if (!BadAddress(address)) {
      users.push_back(address);
      continue;
    }
    // It would name a section of the main file: left out.
    jlvl(1, "Import of profile users: an address that cannot name a section is left out");
    messages_.Show(text::kBadName, Icon::kInformation);
  }
  conf_file file(ProfilePath().c_str(), conf_file::if_exists);
  if (file.status != 0) {
    messages_.Show(text::kConfOpenError, Icon::kInformation);
    return false;
  }
  conf_list listed;
  file.GetSectionValues(kUsers, "User", "email", listed);
  const std::vector<std::string> earlier(listed.begin(), listed.end());
  // Every earlier section is set aside; an address that was an account before gets its own
  // section back under its new number, a new address a section of its own. No address takes
  // over the certificate or settings another user left under its number.
  uint32_t rc = 0;
  for (size_t m = 0; m < earlier.size() && !ZV_FAILED(rc); ++m)
    rc = file.RenameSection(Numbered("User", m).c_str(), Numbered(kEarlier, m).c_str());
  std::vector<bool> taken(earlier.size(), false);
  const char *failed = ZV_FAILED(rc) ? text::kDeleteSectionError : nullptr;
  for (size_t n = 0; n < users.size() && failed == nullptr; ++n) {
    const std::string section = Numbered("User", n);
    file.DeleteSection(section.c_str());  // one no earlier account listed
    for (size_t m = 0; m < earlier.size(); ++m) {
      if (taken[m] || strcasecmp(earlier[m].c_str(), users[n].c_str()) != 0) continue;
      taken[m] = true;
      if (ZV_FAILED(file.RenameSection(Numbered(kEarlier, m).c_str(), section.c_str())))
        failed = text::kDeleteSectionError;
      break;
    }
    if (failed == nullptr && ZV_FAILED(file.PutString(section.c_str(), "email", users[n])))
      failed = text::kAddressWriteError;
  }
  for (size_t m = 0; m < earlier.size() && failed == nullptr; ++m)
    if (!taken[m] && ZV_FAILED(file.DeleteSection(Numbered(kEarlier, m).c_str())))
      failed = text::kDeleteSectionError;
  if (failed == nullptr && ZV_FAILED(file.PutULONG(kUsers, "num", uint32_t(users.size()))))
    failed = text::kUsersNumWriteError;
  if (failed == nullptr && ZV_FAILED(file.Save())) failed = text::kSaveConfError;
  if (failed != nullptr) {
    file.modified = 0;
    messages_.Show(failed, Icon::kInformation);
    return false;
  }
  file.modified = 0;
  accounts = users;
  account = accounts.empty() ? -1 : 0;
  LoadAccount();
  return true;
}

}  // namespace tmrconf
