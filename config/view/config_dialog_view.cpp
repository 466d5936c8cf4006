/*
 * Shows the settings dialog and hands the person's actions to model_, which decides what happens
 * next. The handlers for a tree selection, Apply, OK and closing first copy the controls of the
 * shown pages into their models, then ask model_, whose answer may end the dialog or name a page
 * to show. Cancel skips both steps. views_ and items_ are indexed by page index, and only the
 * slots listed by PageIndexes are filled, so loops go over that list. selecting_ keeps selection
 * changes made by the code from being taken for the person's.
 */
#include "view/config_dialog_view.h"

#include <wx/artprov.h>
#include <wx/iconbndl.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "model/texts.h"
#include "view/wx_text.h"

namespace tmrconf {
namespace {

enum DialogControl {
  kOkButton = 1,
  kCancelButton = 2,
  kTemplate = 102,
  kTree = 1000,
  kApply = 1001,
  kPageArea = 1002
};
// The image list starts with room for ten images and grows by ten.
constexpr int kImageListSize = 10;

// One 16x16 image per tree image index 0..8.
wxImageList *TreeImages() {
  // The position here is the image index that a page descriptor's image and selected_image refer
  // to, so reordering the entries changes the icons in the tree.
  static const wxArtID kArt[kPageCount] = {
      wxART_INFORMATION, wxART_HELP_BOOK,   wxART_GO_DOWN,       wxART_FILE_SAVE,      wxART_GO_UP,
      wxART_TICK_MARK,   wxART_REPORT_VIEW, wxART_HELP_SETTINGS, wxART_EXECUTABLE_FILE};
  auto *images = new wxImageList(16, 16, true, kImageListSize);
  for (const wxArtID &art : kArt)
    images->Add(wxArtProvider::GetBitmap(art, wxART_OTHER, wxSize(16, 16)));
  return images;
}

// Ties a tree item to its page index, so OnSelChanged need not search items_. The tree deletes it
// together with the item.
class PageTreeData : public wxTreeItemData {
 public:
  explicit PageTreeData(int index) : index(index) {}
  const int index;
};

}  // namespace

// model_ is given messages_ and prompt_, so both must be declared before it in the class: members
// are built in order of declaration.
ConfigDialogView::ConfigDialogView(wxWindow *parent, int mode, int unlocked)
    : wxDialog(parent, kTemplate, wx_text(text::kCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      messages_(parent),
      prompt_(parent),
      model_(mode, messages_, prompt_) {
  // From here on message boxes belong to this dialog instead of the window that opened it.
  messages_.set_parent(this);
  wxIconBundle icons;  // the large and the small icon of the dialog
  icons.AddIcon(wxArtProvider::GetIcon(wxART_INFORMATION, wxART_OTHER, wxSize(16, 16)));
  icons.AddIcon(wxArtProvider::GetIcon(wxART_INFORMATION, wxART_OTHER, wxSize(32, 32)));
  SetIcons(icons);
  model_.unlocked = unlocked;
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *body = new wxBoxSizer(wxHORIZONTAL);
  auto *left = new wxBoxSizer(wxVERTICAL);
  left->Add(new wxStaticText(this, wxID_ANY, wx_text(text::kTreeLabel)), 0, wxBOTTOM, 4);
  long tree_style = wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_SINGLE;
  // Log-only mode needs no expand buttons or root lines, as BuildTree makes a flat list when not
  // all pages are shown.
  if (mode == CRxconfigDlg::kLogOnly) tree_style &= ~long(wxTR_LINES_AT_ROOT | wxTR_HAS_BUTTONS);
  tree_ = new wxTreeCtrl(this, kTree, wxDefaultPosition, wxSize(270, 460), tree_style);
  // AssignImageList, unlike SetImageList, makes the tree the owner, which deletes the list.
  tree_->AssignImageList(TreeImages());
  left->Add(tree_, 1, wxEXPAND);
  body->Add(left, 0, wxEXPAND | wxRIGHT, 10);
  area_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(420, 460));
  new wxStaticBox(area_, kPageArea, wxEmptyString);
  FindWindow(kPageArea)->Hide();
  body->Add(area_, 1, wxEXPAND);
  top->Add(body, 1, wxEXPAND | wxALL, 10);
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  auto *ok = new wxButton(this, kOkButton, wx_text(text::kOk));
  ok->SetDefault();
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(new wxButton(this, kCancelButton, wx_text(text::kCancel)), 0, wxRIGHT, 8);
  // The buttons use ids 1 and 2, not wxID_OK and wxID_CANCEL, so wx has to be told which one
  // confirms and which one escapes.
  SetAffirmativeId(kOkButton);
  SetEscapeId(kCancelButton);  // Esc is Cancel
  apply_ = new wxButton(this, kApply, wx_text(text::kApply));
  buttons->Add(apply_);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);

  // The callback uses apply_, so it is set after the button exists, and before Init so that
  // changes of state made there reach the button.
  model_.on_modified = [this](bool on) { apply_->Enable(on); };
  model_.Init();  // pages load; the first-run save of the defaults
  auto *pages = new wxBoxSizer(wxVERTICAL);
  for (int i : model_.PageIndexes()) {
    views_[size_t(i)] = MakePageView(area_, *model_.page(i));
    views_[size_t(i)]->FromModel();
    views_[size_t(i)]->Hide();
    pages->Add(views_[size_t(i)], 1, wxEXPAND);
  }
  area_->SetSizer(pages);
  // Clears any modified mark left by loading and filling, so the dialog opens with Apply disabled.
  model_.SetModified(false);
  BuildTree();
  SetSizerAndFit(top);
  tree_->SetFocus();

  // Bound only after BuildTree, whose first selection must not run OnSelChanged.
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, &ConfigDialogView::OnSelChanged, this);
  Bind(wxEVT_BUTTON, &ConfigDialogView::OnApply, this, kApply);
  Bind(wxEVT_BUTTON, &ConfigDialogView::OnOK, this, kOkButton);
  Bind(wxEVT_BUTTON, &ConfigDialogView::OnCancel, this, kCancelButton);
  Bind(wxEVT_CLOSE_WINDOW, &ConfigDialogView::OnClose, this);
}

void ConfigDialogView::BuildTree() {
  const wxTreeItemId root = tree_->AddRoot(wxEmptyString);
  int parents[kPageCount];
  TreeParents(kPageTable, kPageCount, parents);
  const std::vector<int> shown = model_.PageIndexes();
  // Pages are nested only when all of them are shown; a partial list could lack a parent, so its
  // items all hang from the hidden root. In the nested case PageIndexes must give a parent before
  // its children, because items_ of the parent is read here.
  const bool full = shown.size() == size_t(kPageCount);
  for (int i : shown) {
    const PageDescriptor &d = kPageTable[i];
    const wxTreeItemId parent = full && parents[i] >= 0 ? items_[size_t(parents[i])] : root;
    items_[size_t(i)] =
        tree_->AppendItem(parent, wx_text(d.title), d.image, d.selected_image, new PageTreeData(i));
  }
  if (full) tree_->Expand(items_[kPageRoot]);
  selecting_ = true;
  tree_->SelectItem(items_[size_t(shown.front())]);
  selecting_ = false;
  ShowPage(shown.front());
}

// Also brings the tree into line when the model names another page than the selected one. The
// selection is moved under selecting_, since SelectItem raises the same event as a click and would
// ask the model again.
void ConfigDialogView::ShowPage(int index) {
  for (int i : model_.PageIndexes()) views_[size_t(i)]->Show(i == index);
  shown_ = index;
  area_->Layout();
  if (tree_->GetSelection() != items_[size_t(index)]) {
    selecting_ = true;
    tree_->SelectItem(items_[size_t(index)]);
    selecting_ = false;
  }
}

void ConfigDialogView::ToModelAll() {
  for (int i : model_.PageIndexes()) views_[size_t(i)]->ToModel();
}

void ConfigDialogView::OnSelChanged(wxTreeEvent &event) {
  if (selecting_ || !event.GetItem().IsOk()) return;
  auto *data = dynamic_cast<PageTreeData *>(tree_->GetItemData(event.GetItem()));
  if (data == nullptr) return;
  ToModelAll();
  // wxID_NONE means that a selection change cannot end the dialog. If the model answers with
  // another page than the clicked one, ShowPage moves the selection to it.
  Follow(model_.OnSelChanged(data->index), wxID_NONE);
}

void ConfigDialogView::OnApply(wxCommandEvent &) {
  ToModelAll();
  const CRxconfigDlg::ApplyResult r = model_.ApplyAll();
  if (r.page >= 0) ShowPage(r.page);
}

void ConfigDialogView::OnOK(wxCommandEvent &) {
  ToModelAll();
  Follow(model_.OnOK(), wxID_OK);
}

void ConfigDialogView::OnCancel(wxCommandEvent &) { EndModal(wxID_CANCEL); }

void ConfigDialogView::OnClose(wxCloseEvent &event) {
  ToModelAll();
  const CRxconfigDlg::Decision d = model_.OnClose();
  // A close that cannot be vetoed ends the dialog whatever the model decided. Otherwise a refusal
  // keeps it open, on the page named by the model if there is one.
  if (!d.end && event.CanVeto()) {
    event.Veto();
    if (d.page >= 0) ShowPage(d.page);
    return;
  }
  EndModal(wxID_CANCEL);
}

// A negative page means that no page has to be shown, so a decision that neither ends nor names a
// page leaves the dialog as it is.
void ConfigDialogView::Follow(const CRxconfigDlg::Decision &d, int end_code) {
  if (d.end && end_code != wxID_NONE) {
    EndModal(end_code);
  } else if (d.page >= 0) {
    ShowPage(d.page);
  }
}

}  // namespace tmrconf
