// The main configuration dialog: the tree of the page table on the left, the page of the
// selected item on the right, OK, Cancel and Apply below. The logic is `CRxconfigDlg`'s.
#pragma once
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <array>

#include "model/config_dialog.h"
#include "view/page_views.h"
#include "view/prompts_view.h"

namespace tmrconf {

class ConfigDialogView : public wxDialog {
 public:
  ConfigDialogView(wxWindow *parent, int mode, int unlocked);

 private:
  void BuildTree();
  void ShowPage(int index);
  void ToModelAll();
  void OnSelChanged(wxTreeEvent &event);
  void OnApply(wxCommandEvent &);
  void OnOK(wxCommandEvent &);
  void OnCancel(wxCommandEvent &);
  void OnClose(wxCloseEvent &event);
  void Follow(const CRxconfigDlg::Decision &d, int end_code);

  WxMessages messages_;
  WxPasswordPrompt prompt_;
  CRxconfigDlg model_;
  wxTreeCtrl *tree_ = nullptr;
  wxButton *apply_ = nullptr;
  wxWindow *area_ = nullptr;
  std::array<PageView *, kPageCount> views_{};
  std::array<wxTreeItemId, kPageCount> items_{};
  int shown_ = -1;
  bool selecting_ = false;  // the view moves the tree's selection itself
};

}  // namespace tmrconf
