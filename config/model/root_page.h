// `CProtPass`: the root page. The settings lock (the password, written at once), the root
// folder of the local mailbox store and the current mail profile ([Init] root_dir, profile,
// profile_type, through conf_file).
#pragma once
#include <string>
#include <vector>

#include "model/page_base.h"

class conf_file;

namespace tmrconf {

class CProtPass : public CRXDlgCommon {
 public:
  CProtPass(CRxconfigDlg &owner, Messages &messages, PasswordPrompt &prompt);

  void Load() override;
  bool Save(SaveMode mode) override;

  // Fills the profile list and its selection from the file, then the root folder; false
  // after a message.
  bool LoadProfiles();
  // The list drops down: refilled, the selection back on the stored profile.
  void OnProfileDropDown();
  // The lock box was clicked while it showed was_checked; returns what it shows now.
  bool OnLockClicked(bool was_checked);

  std::vector<std::string> profiles;  // "name(type)"
  int selected = -1;
  std::string root_dir;
  bool lock = false;

 private:
  bool FillProfiles(bool with_root);
  bool SaveProfile(conf_file &file, bool *drop);

  PasswordPrompt &prompt_;
  std::string saved_root_;
  int saved_selected_ = -1;
  bool root_defaulted_ = false;
};

}  // namespace tmrconf
