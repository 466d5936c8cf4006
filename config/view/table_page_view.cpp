// The panel of a table page: its check boxes (radio buttons for the log's update period),
// edits and lists, one control per table entry with the table's identifier.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "model/folder_text.h"
#include "model/texts.h"
#include "view/page_views.h"
#include "view/wx_text.h"

namespace tmrconf {

PageView::PageView(wxWindow *parent, CRXDlgCommon &page) : wxPanel(parent), page_(page) {
  SetName(wxString::Format("page%d", page.page_index()));
}

void PageView::Changed(wxEvent &event) {
  event.Skip();
  if (!filling_) page_.SetModified();
}

wxString BrowseForFolder(wxTextCtrl *edit, wxWindow *owner) {
  const std::string start = PreselectedFolder(cp1251_text(edit->GetValue()));
  wxDirDialog chooser(owner, wx_text(text::kChooseFolder), wx_text(start),
                      wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (chooser.ShowModal() == wxID_OK && !chooser.GetPath().empty())
    edit->SetValue(wx_text(PickedFolderText(cp1251_text(chooser.GetPath()))));
  return edit->GetValue();
}

namespace {

bool IsRadioGroup(const CheckBoxGroup &g) { return std::string(g.key) == "Update period"; }

class TablePageView : public PageView {
 public:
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
    SetSizer(top);
  }

  void FromModel() override {
    filling_ = true;
    const TableValues &v = page_.values;
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (auto *box = dynamic_cast<wxCheckBox *>(boxes_[i])) box->SetValue(v.boxes[i]);
      if (auto *radio = dynamic_cast<wxRadioButton *>(boxes_[i]); radio && v.boxes[i])
        radio->SetValue(true);
    }
    for (size_t i = 0; i < edits_.size(); ++i) edits_[i]->ChangeValue(wx_text(v.edits[i]));
    for (size_t i = 0; i < combos_.size(); ++i) combos_[i]->SetSelection(v.combos[i]);
    const bool enabled = !page_.read_only();
    for (wxWindow *w : boxes_) w->Enable(enabled);
    for (wxTextCtrl *e : edits_) {
      e->SetEditable(enabled);
      e->Enable(enabled);
    }
    for (wxChoice *c : combos_) c->Enable(enabled);
    radios_touched_ = false;
    filling_ = false;
  }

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
  void AddBoxes(const CheckBoxGroup &g, wxSizer *top) {
    const bool radio = IsRadioGroup(g);
    for (int i = 0; i < g.count; ++i) {
      const wxString label = wxString::Format("%s 0x%X", g.key, g.boxes[i].mask);
      wxWindow *w = nullptr;
      if (radio) {
        w = new wxRadioButton(this, g.boxes[i].control, label, wxDefaultPosition, wxDefaultSize,
                              i == 0 ? wxRB_GROUP : 0);
        w->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent &e) {
          radios_touched_ = true;
          Changed(e);
        });
      } else {
        w = new wxCheckBox(this, g.boxes[i].control, label);
        w->Bind(wxEVT_CHECKBOX, &TablePageView::Changed, this);
      }
      boxes_.push_back(w);
      top->Add(w, 0, wxBOTTOM, 4);
    }
  }

  void AddEdit(const EditField &f, wxSizer *top) {
    top->Add(new wxStaticText(this, wxID_ANY, f.key), 0, wxTOP, 6);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *edit = new wxTextCtrl(this, f.control);
    edit->SetMaxLength(f.kind == kEditPath ? 258 : 259);
    edit->Bind(wxEVT_TEXT, &TablePageView::Changed, this);
    row->Add(edit, 1, wxEXPAND);
    if (f.kind == kEditPath) {
      auto *browse = new wxButton(this, wxID_ANY, wx_text(text::kBrowse));
      browse->Bind(wxEVT_BUTTON, [this, edit](wxCommandEvent &) { BrowseForFolder(edit, this); });
      row->Add(browse, 0, wxLEFT, 6);
    }
    top->Add(row, 0, wxEXPAND);
    edits_.push_back(edit);
  }

  void AddCombo(const ComboField &f, wxSizer *top) {
    top->Add(new wxStaticText(this, wxID_ANY, f.key), 0, wxTOP, 6);
    auto *list = new wxChoice(this, f.control);
    for (int i = 0; i < f.item_count; ++i) list->Append(wx_text(f.items[i]));
    list->Bind(wxEVT_CHOICE, &TablePageView::Changed, this);
    top->Add(list, 0, wxEXPAND);
    combos_.push_back(list);
  }

  std::vector<wxWindow *> boxes_;
  std::vector<wxTextCtrl *> edits_;
  std::vector<wxChoice *> combos_;
  bool radios_touched_ = false;
};

}  // namespace

PageView *MakeTablePageView(wxWindow *parent, CRXDlgCommon &page) {
  return new TablePageView(parent, page);
}

}  // namespace tmrconf
