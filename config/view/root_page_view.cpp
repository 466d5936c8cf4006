// The panel of the root page `CProtPass`: product title, settings lock, root folder of the
// local mailbox store and the current profile.
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "model/root_page.h"
#include "model/texts.h"
#include "view/page_views.h"
#include "view/wx_text.h"

namespace tmrconf {

// These factories are defined beside their panels and used by MakePageView alone, so the
// signatures here must match those definitions.
PageView *MakeTablePageView(wxWindow *parent, CRXDlgCommon &page);
PageView *MakeAdvancedPageView(wxWindow *parent, CRXDlgCommon &page);
PageView *MakeAccountPageView(wxWindow *parent, CRXDlgCommon &page);

namespace {

enum RootControl {
  kLock = 1158,
  kNoCrypto = 1159,
  kNoCheck = 1160,
  kTitleGroup = 1191,
  kTitle = 1192,
  kMaker = 1193,
  kRootLabel = 1208,
  kBrowseButton = 1209,
  kRootEdit = 1210,
  kProfileLabel = 1383,
  kProfileList = 1384,
};

// Text and profile choice wait in the controls until ToModel, but the lock goes to the model at
// the moment of the click, since the page may have to ask first.
class RootPageView : public PageView {
 public:
  RootPageView(wxWindow *parent, CProtPass &page) : PageView(parent, page), root_(page) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    // The product title and the maker's address, centred in group box 1191 between the
    // page's two icons (stock art stands in for icons 128 and 165).
    auto *group =
        new wxStaticBoxSizer(new wxStaticBox(this, kTitleGroup, wxEmptyString), wxHORIZONTAL);
    // The controls inside the group take the static box as their parent, not the panel, as wx
    // recommends for a static box sizer.
    wxWindow *box = group->GetStaticBox();
    group->Add(new wxStaticBitmap(
                   box, wxID_ANY,
                   wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_OTHER, wxSize(32, 32))),
               0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    auto *texts = new wxBoxSizer(wxVERTICAL);
    auto *title = new wxStaticText(box, kTitle, wx_text(text::kProductTitle), wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    title->SetFont(title->GetFont().Bold());
    texts->Add(title, 0, wxEXPAND | wxBOTTOM, 4);
    texts->Add(new wxStaticText(box, kMaker, wx_text(text::kMakerAddress), wxDefaultPosition,
                                wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
               0, wxEXPAND);
    group->Add(texts, 1, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    group->Add(new wxStaticBitmap(
                   box, wxID_ANY,
                   wxArtProvider::GetBitmap(wxART_HELP_SETTINGS, wxART_OTHER, wxSize(32, 32))),
               0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    top->Add(group, 0, wxEXPAND | wxBOTTOM, 14);
    lock_ = new wxCheckBox(this, kLock, wx_text(text::kLockBox));
    lock_->Bind(wxEVT_CHECKBOX, &RootPageView::OnLockClicked, this);
    top->Add(lock_, 0, wxBOTTOM, 6);
    // Add returns the sizer item, and Show(false) on it hides the box and frees its space. Both
    // boxes exist under their ids, but FromModel and ToModel do not touch them.
    top->Add(new wxCheckBox(this, kNoCrypto, wx_text(text::kNoCryptoBox)))->Show(false);
    top->Add(new wxCheckBox(this, kNoCheck, wx_text(text::kNoCheckBox)))->Show(false);
    top->Add(new wxStaticText(this, kRootLabel, wx_text(text::kRootFolderLabel)), 0, wxTOP, 10);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    root_edit_ = new wxTextCtrl(this, kRootEdit);
    root_edit_->SetMaxLength(259);
    root_edit_->Bind(wxEVT_TEXT, &RootPageView::Changed, this);
    row->Add(root_edit_, 1, wxEXPAND);
    auto *browse = new wxButton(this, kBrowseButton, wx_text(text::kBrowse));
    // The returned path can be ignored, because BrowseForFolder itself puts the picked folder into
    // the edit.
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { BrowseForFolder(root_edit_, this); });
    row->Add(browse, 0, wxLEFT, 6);
    top->Add(row, 0, wxEXPAND);
    top->Add(new wxStaticText(this, kProfileLabel, wx_text(text::kProfileLabel)), 0, wxTOP, 10);
    // Read-only, so the person can pick a listed profile but not type a new name.
    profiles_ = new wxComboBox(this, kProfileList, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               0, nullptr, wxCB_READONLY);
    profiles_->Bind(wxEVT_COMBOBOX, &RootPageView::Changed, this);
    profiles_->Bind(wxEVT_COMBOBOX_DROPDOWN, &RootPageView::OnProfileDropDown, this);
    top->Add(profiles_, 0, wxEXPAND);
    SetSizer(top);
  }

  void FromModel() override {
    filling_ = true;
    lock_->SetValue(root_.lock);
    // A read-only page still shows the state of the lock but does not let it be clicked.
    lock_->Enable(!root_.read_only());
    root_edit_->ChangeValue(wx_text(root_.root_dir));
    FillProfiles();
    filling_ = false;
  }

  // The lock is left out because OnLockClicked has already stored it. GetSelection gives -1 when
  // no profile is chosen, and that goes to the model as it is.
  void ToModel() override {
    root_.root_dir = cp1251_text(root_edit_->GetValue());
    root_.selected = profiles_->GetSelection();
  }

 private:
  // The entries are added in the order of root_.profiles, so a list position is also an index into
  // that vector: selected 2 marks the third name. The selection is set last, because Clear drops
  // it.
  void FillProfiles() {
    profiles_->Clear();
    for (const std::string &p : root_.profiles) profiles_->Append(wx_text(p));
    profiles_->SetSelection(root_.selected);
  }

  // The box shows the click already; the page decides what it shows after the prompts.
  void OnLockClicked(wxCommandEvent &) {
    // The box has already flipped, so its negated value is the state before the click. Ticking an
    // open lock makes GetValue true and passes false; if the page then answers false, SetValue
    // takes the tick away again. SetValue sends no checkbox event, so this does not call itself.
    root_.lock = root_.OnLockClicked(!lock_->GetValue());
    lock_->SetValue(root_.lock);
  }

  // The model is told before the list is refilled, so the opening list shows the profiles it holds
  // after that call. Skip lets the control go on with its own handling of the event.
  void OnProfileDropDown(wxCommandEvent &event) {
    event.Skip();
    root_.OnProfileDropDown();
    filling_ = true;
    FillProfiles();
    filling_ = false;
  }

  CProtPass &root_;
  wxCheckBox *lock_;
  wxTextCtrl *root_edit_;
  wxComboBox *profiles_;
};

}  // namespace

// The root page is recognised by its type, the advanced and accounts pages by their index, and
// every other page gets the table controls. The index tests matter for MakeAdvancedPageView, which
// casts without a check. The new panel belongs to parent, which deletes it.
PageView *MakePageView(wxWindow *parent, CRXDlgCommon &page) {
  if (auto *root = dynamic_cast<CProtPass *>(&page)) return new RootPageView(parent, *root);
  if (page.page_index() == kPageAdvanced) return MakeAdvancedPageView(parent, page);
  if (page.page_index() == kPageAccounts) return MakeAccountPageView(parent, page);
  return MakeTablePageView(parent, page);
}

}  // namespace tmrconf
