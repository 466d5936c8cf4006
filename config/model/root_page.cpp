/*
 * Runs the root page: the choice of the current profile, the root folder and the password lock.
 * Loading fills the profile list from [Profiles] and remembers the selection and folder as a
 * baseline; Save writes to [Init] only what differs from it. The lock does not wait for Save: a
 * click on it stores or removes the password digest at once.
 */
#include "model/root_page.h"

#include "conf_file.h"
#include "fs/data_folder.h"
#include "model/config_dialog.h"
#include "model/settings_password.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace tmrconf {
namespace {

constexpr char kInit[] = "Init";
constexpr char kProfiles[] = "Profiles";

std::string Numbered(const char *prefix, size_t i) { return prefix + std::to_string(i); }

}  // namespace

CProtPass::CProtPass(CRxconfigDlg &owner, Messages &messages, PasswordPrompt &prompt)
    : CRXDlgCommon(kPageRoot, owner, messages), prompt_(prompt) {}

void CProtPass::Load() {
  CRXDlgCommon::Load();  // the read-only decision; the record has no groups
  lock = owner_.unlocked == 1;
  LoadProfiles();
}

bool CProtPass::LoadProfiles() { return FillProfiles(true); }

void CProtPass::OnProfileDropDown() { FillProfiles(false); }

bool CProtPass::FillProfiles(bool with_root) {
  profiles.clear();
  // -1 means that no listed name equals the current profile, and Save then writes no profile.
  selected = -1;
  auto opened = OpenMainFile();
  if (!opened) return false;
  conf_file &file = *opened;
  std::string current;
  file.GetString(kInit, "profile", current);
  conf_list names;
  file.GetStringList(kProfiles, "num", "profile", names);  // none listed: an empty list
  // The position in the list is also the number in the key names, so SaveProfile can find index 2
  // again as profile2 and profile_type2.
  size_t i = 0;
  for (const std::string &name : names) {
    std::string type;
    if (ZV_FAILED(file.GetString(kProfiles, Numbered("profile_type", i).c_str(), type))) {
      messages_.Show(text::kProfileTypeError, Icon::kInformation);
      return false;
    }
    profiles.push_back(name + "(" + type + ")");
    if (name == current) selected = int(i);  // a later equal name wins
    ++i;
  }
  saved_selected_ = selected;
  // Opening the drop-down refreshes only the list, so a root folder the person has typed but not
  // saved survives.
  if (!with_root) return true;
  root_defaulted_ = ZV_FAILED(file.GetString(kInit, "root_dir", root_dir)) || root_dir.empty();
  if (root_defaulted_) root_dir = zv::data_folder() + "/Root/";
  // The default becomes the baseline too, so an ordinary save does not write it; root_defaulted_
  // lets the first-run save do so.
  saved_root_ = root_dir;
  return true;
}

// [Init] profile and profile_type from [Profiles] by the selected index. False after a
// message; drop is set when nothing of this save may be written.
bool CProtPass::SaveProfile(conf_file &file, bool *drop) {
  uint32_t num = 0;
  file.GetULONG(kProfiles, "num", &num);
  // The count is read again because the file may have changed since the list was filled. With num
  // 2, indices 0 and 1 pass and 2 is refused.
  if (uint32_t(selected) >= num) {
    messages_.Show(text::kBadIndex, Icon::kInformation);
    return false;
  }
  std::string name, type;
  if (ZV_FAILED(file.GetString(kProfiles, Numbered("profile", size_t(selected)).c_str(), name))) {
    messages_.Show(text::kProfileNameError, Icon::kInformation);
    return false;
  }
  if (ZV_FAILED(file.PutString(kInit, "profile", name))) {
    messages_.Show(text::kProfileWriteError, Icon::kInformation);
    return false;
  }
  // From here the new name is already in the file object, so a failure sets drop: saving would
  // pair the new name with the old type.
  const std::string key = Numbered("profile_type", size_t(selected));
  if (ZV_FAILED(file.GetString(kProfiles, key.c_str(), type))) {
    messages_.Show(text::kProfileTypeError, Icon::kInformation);
    *drop = true;
    return false;
  }
  if (ZV_FAILED(file.PutString(kInit, "profile_type", type))) {
    messages_.Show(text::kProfileTypeWriteError, Icon::kInformation);
    *drop = true;
    return false;
  }
  return true;
}

bool CProtPass::Save(SaveMode mode) {
  if (read_only()) return true;
  const bool root_changed =
      root_dir != saved_root_ || (mode == SaveMode::kFirstRun && root_defaulted_);
  const bool profile_changed = selected >= 0 && selected != saved_selected_;
  if (!root_changed && !profile_changed) return true;
  // A missing file is made here, so that the first-run save of a new workstation succeeds.
  auto opened = OpenMainFile();
  if (!opened) return false;
  conf_file &file = *opened;
  file.modified = 0;
  if (root_changed && ZV_FAILED(file.PutString(kInit, "root_dir", root_dir))) {
    messages_.Show(text::kRootWriteError, Icon::kInformation);
    file.modified = 0;  // nothing of this save is written
    return false;
  }
  bool drop = false;
  // A failure without drop still lets a changed root folder be written. Save then returns false
  // and the profile choice stays pending.
  const bool profile_saved = !profile_changed || SaveProfile(file, &drop);
  if (drop) {
    file.modified = 0;
    return false;
  }
  if (file.modified == 1) {
    const uint32_t rc = file.Save();
    file.modified = 0;
    if (ZV_FAILED(rc)) {
      messages_.Show(Format(text::kWriteError, rc), Icon::kError);
      return false;
    }
  }
  if (root_changed) {
    saved_root_ = root_dir;
    root_defaulted_ = false;
  }
  if (profile_saved && profile_changed) saved_selected_ = selected;
  return profile_saved;
}

// Returns the state the lock box should show afterwards, so a failed removal answers true and a
// cancelled prompt answers false.
bool CProtPass::OnLockClicked(bool was_checked) {
  if (was_checked) {
    const ResultCode rc = StoreNoPassword();
    if (ZV_FAILED(rc)) {
      messages_.Show(Format(text::kWriteError, rc), Icon::kError);
      return true;
    }
    return false;
  }
  uint8_t first[kDigestSize], second[kDigestSize];
  bool checked = false;
  // Cancelling the first prompt skips the second.
  if (prompt_.Ask(text::kAskPassword, first) && prompt_.Ask(text::kAskPasswordAgain, second)) {
    if (!SameDigest(first, second, kDigestSize)) {
      messages_.Show(text::kPasswordsDiffer, Icon::kInformation);
    } else if (const ResultCode rc = StorePasswordDigest(first); ZV_FAILED(rc)) {
      messages_.Show(Format(text::kWriteError, rc), Icon::kError);
    } else {
      checked = true;
    }
  }
  // Reached after success, mismatch, cancel and write failure alike, so no digest stays on the
  // stack.
  Wipe(first, sizeof first);
  Wipe(second, sizeof second);
  return checked;
}

}  // namespace tmrconf
