// The panel of the advanced page `CRXAdvanced`: the subject prefix and four number edits
// (digits only) with their units.
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "model/advanced_page.h"
#include "model/texts.h"
#include "view/page_views.h"
#include "view/wx_text.h"

namespace tmrconf {
namespace {

constexpr int32_t kPrefixEdit = 1382;

// The order of numbers_ is that of CRXAdvanced::kFields and of the model's numbers, so index i
// means the same field in all three. adv_ is the same object as page_, with its concrete type.
class AdvancedPageView : public PageView {
 public:
  AdvancedPageView(wxWindow *parent, CRXAdvanced &page) : PageView(parent, page), adv_(page) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *title = new wxStaticText(this, wxID_ANY, wx_text(page.descriptor().title));
    title->SetFont(title->GetFont().Bold());
    top->Add(title, 0, wxBOTTOM, 10);
    auto *grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    prefix_ = Add(grid, 0, kPrefixEdit, 259, false);
    // Label 0 belongs to the prefix, so number i takes label i + 1: the first number has label 1.
    // Five digits allow at most 99999.
    for (int i = 0; i < CRXAdvanced::kNumbers; ++i)
      numbers_[size_t(i)] = Add(grid, i + 1, CRXAdvanced::kFields[i].control, 5, true);
    top->Add(grid, 0, wxEXPAND);
    SetSizer(top);
  }

  void FromModel() override {
    // ChangeValue sends no wxEVT_TEXT, unlike SetValue, so filling the edits does not look like
    // typing.
    filling_ = true;
    prefix_->ChangeValue(wx_text(adv_.subject_prefix));
    for (size_t i = 0; i < numbers_.size(); ++i) numbers_[i]->ChangeValue(adv_.numbers[i]);
    filling_ = false;
  }

  // The numbers go to the model as text, without a range check here; an empty edit gives an empty
  // string.
  void ToModel() override {
    adv_.subject_prefix = cp1251_text(prefix_->GetValue());
    for (size_t i = 0; i < numbers_.size(); ++i)
      adv_.numbers[i] = numbers_[i]->GetValue().ToStdString();
  }

 private:
  wxTextCtrl *Add(wxFlexGridSizer *grid, int label, int32_t id, unsigned long max, bool digits) {
    grid->Add(new wxStaticText(this, wxID_ANY, wx_text(text::kAdvancedLabels[label])), 0,
              wxALIGN_CENTER_VERTICAL);
    auto *edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                digits ? wxTextValidator(wxFILTER_DIGITS) : wxDefaultValidator);
    edit->SetMaxLength(max);
    edit->Bind(wxEVT_TEXT, &AdvancedPageView::Changed, this);
    grid->Add(edit, 1, wxEXPAND);
    return edit;
  }

  CRXAdvanced &adv_;
  wxTextCtrl *prefix_;
  std::array<wxTextCtrl *, CRXAdvanced::kNumbers> numbers_{};
};

}  // namespace

// The cast is unchecked, so the page must really be a CRXAdvanced. MakePageView calls this for
// kPageAdvanced only.
PageView *MakeAdvancedPageView(wxWindow *parent, CRXDlgCommon &page) {
  return new AdvancedPageView(parent, static_cast<CRXAdvanced &>(page));
}

}  // namespace tmrconf
