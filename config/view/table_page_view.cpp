// The panel of a table page: its check boxes (radio buttons for the log's update period),
// edits and lists, one control per table entry with the table's identifier.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "model/folder_text.h"
#include "model/log_page.h"
#include "model/page_controls.h"
#include "model/texts.h"
#include "view/page_views.h"
#include "view/wx_text.h"

namespace tmrconf {

PageView::PageView(wxWindow *parent, CRXDlgCommon &page) : wxPanel(parent), page_(page) {
  SetName(wxString::Format("page%d", page.page_index()));
}

// Skip lets the event travel on to other handlers. The filling_ test keeps a load from the model
// from marking the page as modified.
void PageView::Changed(wxEvent &event) {
  event.Skip();
  if (!filling_) page_.SetModified();
}

// The picked folder goes into the edit through SetValue, which sends a text event, so the edit's
// own handler records the change. On cancel, or when the chooser gives no path, the edit stays as
// it was. The return value is the edit's text in either case, so it does not tell whether a folder
// was picked.
wxString BrowseForFolder(wxTextCtrl *edit, wxWindow *owner) {
  const std::string start = PreselectedFolder(cp1251_text(edit->GetValue()));
  wxDirDialog chooser(owner, wx_text(text::kChooseFolder), wx_text(start),
                      wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (chooser.ShowModal() == wxID_OK && !chooser.GetPath().empty())
    edit->SetValue(wx_text(PickedFolderText(cp1251_text(chooser.GetPath()))));
  return edit->GetValue();
}

// Returns an empty string on cancel, which callers take as "leave the old value".
wxString BrowseForFile(const char *title, const char *filter, const wxString &folder,
                       wxWindow *owner) {
  // The filter's pairs end with an empty one ("||"), which the file dialog does not take.
  wxString pairs = wx_text(filter);
  while (pairs.EndsWith("|")) pairs.RemoveLast();
  wxFileDialog chooser(owner, wx_text(title), folder, wxEmptyString, pairs, wxFD_OPEN);
  return chooser.ShowModal() == wxID_OK ? chooser.GetPath() : wxString();
}

namespace {

constexpr int32_t kDebugLevelEdit = 1371;

// The fallback, such as the entry's key, is shown when the label table has no text for this
// control of this page.
wxString LabelOf(int page, int32_t control, const char *fallback) {
  const char *label = ControlLabel(page, control);
  return label != nullptr ? wx_text(label) : wxString(fallback);
}

// Built once from the page's descriptor, then filled by FromModel. After that a change by the
// person goes through OnChange, which copies the controls into page_.values and works out anew
// which of them are enabled. The extended-address controls and the debug level stand outside this
// path and have their own handlers.
class TablePageView : public PageView {
 public:
  // The controls are created here without values; FromModel must run before they show the page's
  // state.
  TablePageView(wxWindow *parent, CRXDlgCommon &page) : PageView(parent, page) {
    const PageDescriptor &d = page.descriptor();
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *title = new wxStaticText(this, wxID_ANY, wx_text(d.title));
    title->SetFont(title->GetFont().Bold());
    top->Add(title, 0, wxBOTTOM, 10);
    if (d.boxes != nullptr) AddBoxes(*d.boxes, top);
    for (int i = 0; d.edits != nullptr && i < d.edits->count; ++i) AddEdit(d.edits->fields[i], top);
    for (int i = 0; d.combos != nullptr && i < d.combos->count; ++i)
      AddCombo(d.combos->fields[i], top);
    if (auto *log = dynamic_cast<CRXProtokol *>(&page)) AddDebugLevel(*log, top);
    if (page.page_index() == kPageOut) AddExtendedAddresses(top);
    // This runs last because it goes through the panel's children, so each control must exist by
    // then. Hidden controls stay in the vectors and are still loaded and stored.
    for (wxWindow *w : GetChildren())
      if (ControlHidden(page.page_index(), w->GetId())) w->Hide();
    SetSizer(top);
  }

  // filling_ is raised for the whole load so that events caused by it neither mark the page
  // modified nor write half-loaded controls back to the model. ChangeValue is used for the edits
  // because, unlike SetValue, it sends no text event.
  void FromModel() override {
    filling_ = true;
    const TableValues &v = page_.values;
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (auto *box = dynamic_cast<wxCheckBox *>(boxes_[i])) box->SetValue(v.boxes[i]);
      // Only the button to be checked is set: checking one radio button clears the others of its
      // group, so no SetValue(false) is needed.
      if (auto *radio = dynamic_cast<wxRadioButton *>(boxes_[i]); radio && v.boxes[i])
        radio->SetValue(true);
    }
    for (size_t i = 0; i < edits_.size(); ++i) edits_[i]->ChangeValue(wx_text(v.edits[i]));
    for (size_t i = 0; i < combos_.size(); ++i) combos_[i]->SetSelection(v.combos[i]);
    // Comes after the loop over the boxes, so that for a stored period without a button the hidden
    // button takes the check mark.
    if (unshown_radio_ != nullptr) {
      const auto *log = dynamic_cast<CRXProtokol *>(&page_);
      if (log != nullptr && log->unshown_period >= 0) unshown_radio_->SetValue(true);
    }
    if (debug_level_ != nullptr) {
      debug_level_->ChangeValue(wx_text(static_cast<CRXProtokol &>(page_).debug_level));
      debug_level_->Enable(!page_.read_only());
    }
    for (wxTextCtrl *e : edits_) e->SetEditable(!page_.read_only());
    // After a load the radio buttons show the model, not a choice, so ToModel must leave the
    // stored values alone until one is clicked.
    radios_touched_ = false;
    ApplyRules();
    filling_ = false;
  }

  // Index i of each control vector is index i of the matching array in page_.values. The debug
  // level and the extended-address controls are not copied here.
  void ToModel() override {
    TableValues &v = page_.values;
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (auto *box = dynamic_cast<wxCheckBox *>(boxes_[i])) v.boxes[i] = box->GetValue();
      // A radio group always shows one button: it counts only once the person picked one.
      if (auto *radio = dynamic_cast<wxRadioButton *>(boxes_[i]); radio && radios_touched_)
        v.boxes[i] = radio->GetValue();
    }
    for (size_t i = 0; i < edits_.size(); ++i) v.edits[i] = cp1251_text(edits_[i]->GetValue());
    for (size_t i = 0; i < combos_.size(); ++i) v.combos[i] = combos_[i]->GetSelection();
  }

 private:
  // A change by the person: the model follows at once, so that the controls tied to a box
  // are enabled as it shows.
  void OnChange(wxEvent &event) {
    // The order matters: ApplyRules asks ControlEnabled, which is given the page and not the
    // controls, so ToModel has to store the new state first.
    Changed(event);
    if (filling_) return;
    ToModel();
    ApplyRules();
  }

  // Enables each control by the page's rules, then lets the browse buttons and arrows follow their
  // edits. It runs after every load and every change that passes through OnChange.
  void ApplyRules() {
    for (wxWindow *w : GetChildren()) {
      const int32_t id = w->GetId();
      // Controls made with wxID_ANY get negative identifiers, so captions, arrows and browse
      // buttons drop out here. The debug level edit is skipped because FromModel enables it by
      // read_only alone.
      if (id <= 0 || id == kDebugLevelEdit || w == unshown_radio_) continue;
      if (std::find(extended_.begin(), extended_.end(), w) != extended_.end()) continue;
      w->Enable(ControlEnabled(page_, id));
    }
    // Must follow the loop above, since it copies the state the edits have just been given.
    for (auto &[edit, follower] : followers_) follower->Enable(edit->IsEnabled());
    for (auto &[edit, spin] : spins_) {  // the arrows step on from what the edit shows
      // Text that is empty or not a number leaves the arrows where they were. A number outside the
      // range is clamped for the arrows only: with a range of 1 to 10, a typed 50 puts them at 10
      // while the edit still shows 50.
      unsigned long n = 0;
      if (edit->GetValue().ToULong(&n))
        spin->SetValue(int(std::clamp<unsigned long>(n, spin->GetMin(), spin->GetMax())));
    }
  }

  void AddBoxes(const CheckBoxGroup &g, wxSizer *top) {
    const int page = page_.page_index();
    for (int i = 0; i < g.count; ++i) {
      // Without a label, a box with mask 0x10 is captioned with the group's key followed by
      // "0x10".
      const wxString fallback = wxString::Format("%s 0x%X", g.key, g.boxes[i].mask);
      const wxString label = LabelOf(page, g.boxes[i].control, fallback.c_str());
      wxWindow *w = nullptr;
      if (g.radio) {
        // wxRB_GROUP on the first button opens a group and the later ones join it. The hidden
        // button made after the loop joins it too, so no other radio button may be created in
        // between.
        w = new wxRadioButton(this, g.boxes[i].control, label, wxDefaultPosition, wxDefaultSize,
                              i == 0 ? wxRB_GROUP : 0);
        w->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent &e) {
          // Set before OnChange, because the ToModel call inside it stores radio buttons only when
          // this flag is true.
          radios_touched_ = true;
          OnChange(e);
        });
      } else {
        w = new wxCheckBox(this, g.boxes[i].control, label);
        w->Bind(wxEVT_CHECKBOX, &TablePageView::OnChange, this);
      }
      boxes_.push_back(w);
      top->Add(w, 0, wxBOTTOM, 4);
    }
    if (g.radio) {
      // A stored period that no button stands for: this hidden button of the group is the
      // checked one, so that none of the shown buttons claims it.
      unshown_radio_ = new wxRadioButton(this, wxID_ANY, wxEmptyString);
      unshown_radio_->Hide();
    }
  }

  // The text goes straight to the log page through OnDebugLevelChange at each keystroke, past
  // OnChange and ToModel, so this edit is not put into edits_. The handler keeps a reference to
  // the page, which must outlive the panel.
  void AddDebugLevel(CRXProtokol &log, wxSizer *top) {
    top->Add(new wxStaticText(this, wxID_ANY, LabelOf(kPageLog, kDebugLevelEdit, "dbglvl")), 0,
             wxTOP, 6);
    debug_level_ = new wxTextCtrl(this, kDebugLevelEdit);
    debug_level_->SetMaxLength(10);
    debug_level_->Bind(wxEVT_TEXT, [this, &log](wxCommandEvent &e) {
      if (filling_) return;
      e.Skip();
      log.OnDebugLevelChange(cp1251_text(debug_level_->GetValue()));
    });
    top->Add(debug_level_, 0, wxEXPAND);
  }

  // The extended-address file: a box, the file's edit and its browse button. The page keeps
  // them hidden and stores nothing of them.
  void AddExtendedAddresses(wxSizer *top) {
    auto *use = new wxCheckBox(this, 1262, LabelOf(kPageOut, 1262, "1262"));
    top->Add(use, 0, wxTOP, 6);
    top->Add(new wxStaticText(this, 1296, LabelOf(kPageOut, 1296, "1296")), 0, wxTOP, 6);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *file = new wxTextCtrl(this, 1196);
    auto *browse = new wxButton(this, 1295, wx_text(text::kBrowse));
    row->Add(file, 1, wxEXPAND);
    row->Add(browse, 0, wxLEFT, 6);
    top->Add(row, 0, wxEXPAND);
    // These three follow the check box through its handler below. ApplyRules passes over them, or
    // it would overrule that state after each change elsewhere on the page.
    extended_ = {FindWindow(1296), file, browse};
    for (wxWindow *w : extended_) w->Disable();
    file->Bind(wxEVT_TEXT, &TablePageView::Changed, this);
    use->Bind(wxEVT_CHECKBOX, [this, use](wxCommandEvent &e) {
      Changed(e);
      for (wxWindow *w : extended_) w->Enable(!page_.read_only() && use->GetValue());
    });
    browse->Bind(wxEVT_BUTTON, [this, file](wxCommandEvent &) {
      const wxString path = BrowseForFile(text::kExtendedAddressesTitle,
                                          text::kExtendedAddressesFilter, wxEmptyString, this);
      // SetValue sends a text event, so Changed marks the page modified without a call here.
      if (!path.empty()) file->SetValue(path);
    });
  }

  // Builds a caption, the edit and, where the entry calls for them, arrows or a browse button. The
  // edits must be added in descriptor order, because the position in edits_ selects the value.
  void AddEdit(const EditField &f, wxSizer *top) {
    top->Add(new wxStaticText(this, wxID_ANY, LabelOf(page_.page_index(), f.control, f.key)), 0,
             wxTOP, 6);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *edit = new wxTextCtrl(this, f.control);
    edit->SetMaxLength(f.kind == kEditPath ? 258 : 259);
    edit->Bind(wxEVT_TEXT, &TablePageView::OnChange, this);
    row->Add(edit, 1, wxEXPAND);
    uint32_t min = 0, max = 0;
    if (page_.page_index() == kPageLog && CRXProtokol::SpinRange(f.control, &min, &max)) {
      // The arrows step the number within the range; typed values are checked on save.
      auto *spin = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxSP_VERTICAL | wxSP_ARROW_KEYS);
      spin->SetRange(int(min), int(max));
      spin->Bind(wxEVT_SPIN, [edit](wxSpinEvent &e) {
        // SetValue, not ChangeValue: the text event it sends runs OnChange, which stores the new
        // number in the model.
        edit->SetValue(wxString::Format("%d", e.GetPosition()));
      });
      spins_.emplace_back(edit, spin);
      row->Add(spin, 0, wxEXPAND);
      followers_.emplace_back(edit, spin);
    }
    if (f.kind == kEditPath) {
      auto *browse = new wxButton(this, wxID_ANY, wx_text(text::kBrowse));
      // The returned text is not needed, as BrowseForFolder has already put it into the edit.
      browse->Bind(wxEVT_BUTTON, [this, edit](wxCommandEvent &) { BrowseForFolder(edit, this); });
      row->Add(browse, 0, wxLEFT, 6);
      followers_.emplace_back(edit, browse);
    }
    top->Add(row, 0, wxEXPAND);
    edits_.push_back(edit);
  }

  // The model holds the position in this list, so the items must keep the descriptor's order. With
  // nothing selected, GetSelection gives wxNOT_FOUND (-1), and ToModel stores that.
  void AddCombo(const ComboField &f, wxSizer *top) {
    top->Add(new wxStaticText(this, wxID_ANY, LabelOf(page_.page_index(), f.control, f.key)), 0,
             wxTOP, 6);
    auto *list = new wxChoice(this, f.control);
    for (int i = 0; i < f.item_count; ++i) list->Append(wx_text(f.items[i]));
    list->Bind(wxEVT_CHOICE, &TablePageView::OnChange, this);
    top->Add(list, 0, wxEXPAND);
    combos_.push_back(list);
  }

  std::vector<wxWindow *> boxes_;
  std::vector<wxTextCtrl *> edits_;
  std::vector<wxChoice *> combos_;
  // Browse buttons and spins, enabled with their edit.
  std::vector<std::pair<wxTextCtrl *, wxWindow *>> followers_;
  std::vector<std::pair<wxTextCtrl *, wxSpinButton *>> spins_;
  std::vector<wxWindow *> extended_;  // follow box 1262, not the page's rules
  // Null unless the page has a radio group.
  wxRadioButton *unshown_radio_ = nullptr;
  wxTextCtrl *debug_level_ = nullptr;
  bool radios_touched_ = false;
};

}  // namespace

// The parent window owns the panel and deletes it with its other children. The page is held by
// reference and must live longer.
PageView *MakeTablePageView(wxWindow *parent, CRXDlgCommon &page) {
  return new TablePageView(parent, page);
}

}  // namespace tmrconf
