// `CRxconfigDlg`: the model of the main configuration dialog. It makes the pages of the page
// table, saves them (Apply, a change of page with pending changes, OK or close after Yes, the
// first-run save of the defaults) and keeps the modified mark that enables Apply.
#pragma once
#include <array>
#include <functional>
#include <memory>

#include "model/page_base.h"
#include "model/prompts.h"

namespace tmrconf {

class CRxconfigDlg {
 public:
  enum Mode { kFull = 0, kLogOnly = 1 };

  // What the view does after OK, the close box or a change of page.
  struct Decision {
    bool end;  // end the dialog (OK, close) or go on to the chosen page
    int page;  // the page to show: with end false, -1 keeps the current one
  };

  // What a save of all pages came to.
  struct ApplyResult {
    bool saved;  // every page saved
    int page;    // the page with a value out of range, -1 when none
  };

  CRxconfigDlg(int mode, Messages &messages, PasswordPrompt &prompt);

  // Makes the pages of the mode (each loads itself), runs the first-run save when [TmrSmime]
  // Setup is not 0 and clears the modified mark.
  void Init();
  // Every value acceptable, then every page saved in table order (a failing page does not
  // stop the others). Setup=0 of the first run follows only when all pages saved.
  ApplyResult ApplyAll(SaveMode mode = SaveMode::kChanged);
  // The person picked the page new_page in the tree.
  Decision OnSelChanged(int new_page);
  Decision OnOK();
  Decision OnClose();

  void SetModified(bool on);

  CRXDlgCommon *page(int index) const { return pages_[size_t(index)].get(); }
  // Records whose page exists in this mode, in table order.
  std::vector<int> PageIndexes() const;

  const int mode;
  int unlocked = 0;
  int modified = 0;
  // The view's Apply button follows the modified mark.
  std::function<void(bool)> on_modified;

 private:
  Decision AskAndSave();

  Messages &messages_;
  PasswordPrompt &prompt_;
  std::array<std::unique_ptr<CRXDlgCommon>, kPageCount> pages_;
};

}  // namespace tmrconf
