// `CAddProfile` and `CAddSMTP`: the name and type of a new profile, the address of a new
// account. OK with a name the page refuses says why and keeps the dialog open.
#include "view/add_dialogs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "model/account_page.h"
#include "model/page_controls.h"
#include "model/texts.h"
#include "view/prompts_view.h"
#include "view/wx_text.h"

namespace tmrconf {
namespace {

// Each edit or list id serves twice: as the wx window id and as the key with which Label finds the
// caption beside that field. A changed id therefore also changes which caption is looked up.
constexpr int kAddProfileTemplate = 174, kNameEdit = 1205, kTypeList = 1206;
constexpr int kAddSmtpTemplate = 171, kAddressEdit = 1182;
constexpr int kNameLimit = 259;  // profile names become file names, addresses section names

wxString Label(int32_t id) { return wx_text(ControlLabel(kPageAccounts, id)); }

// A label and its field in one row.
void AddRow(wxDialog *d, wxSizer *top, int32_t label, wxWindow *field) {
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(d, wxID_ANY, Label(label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  row->Add(field, 1, wxEXPAND);
  top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
}

// Enter presses OK because it is the default button. Cancel needs no handler in either dialog:
// wxDialog itself ends the modal loop for wxID_CANCEL and for Esc.
void AddButtons(wxDialog *d, wxSizer *top) {
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  auto *ok = new wxButton(d, wxID_OK, wx_text(text::kOk));
  ok->SetDefault();
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(new wxButton(d, wxID_CANCEL, wx_text(text::kPassCancel)));
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
}

// The typed text in windows-1251; the refusing message when a character has no place there.
std::string Typed(wxTextCtrl *edit, std::string *refused) {
  // refused is written only on failure, so a caller passes an empty string and takes a string that
  // is still empty as success.
  bool ok = true;
  std::string typed = cp1251_text(edit->GetValue(), &ok);
  if (!ok) *refused = text::kBadName;
  return typed;
}

// The answers stay in the public members, and RunAddProfile reads them once the modal loop has
// ended with wxID_OK. The page is held by reference and must outlive the dialog.
class CAddProfile : public wxDialog {
 public:
  CAddProfile(wxWindow *parent, const CRXAccount &page)
      : wxDialog(parent, kAddProfileTemplate, Label(kAddProfileTemplate)), page_(page) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    name_ = new wxTextCtrl(this, kNameEdit, wxEmptyString, wxDefaultPosition, wxSize(220, -1));
    name_->SetMaxLength(kNameLimit);
    AddRow(this, top, kNameEdit, name_);
    type_ = new wxChoice(this, kTypeList);
    type_->Append("EX");
    type_->Append("SMTP");
    type_->SetSelection(1);  // "SMTP"
    AddRow(this, top, kTypeList, type_);
    AddButtons(this, top);
    SetSizerAndFit(top);
    name_->SetFocus();
    // A bound handler runs before wxDialog's own, and OnOK does not skip the event. The dialog
    // therefore closes only through the EndModal call in OnOK, which lets a refused name keep it
    // open.
    Bind(wxEVT_BUTTON, &CAddProfile::OnOK, this, wxID_OK);
  }
  std::string name, type;

 private:
  void OnOK(wxCommandEvent &) {
    std::string refused;
    name = Typed(name_, &refused);
    // The page is asked only about text that could be converted, so the message from Typed is not
    // overwritten by a second one.
    if (refused.empty()) refused = page_.RefuseProfileName(name);
    // GetSelection is negative when no type is chosen. There is no message of its own for that
    // case, so kBadName is shown.
    if (!refused.empty() || type_->GetSelection() < 0) {
      WxMessages(this).Show(refused.empty() ? text::kBadName : refused, Icon::kInformation);
      return;
    }
    type = type_->GetStringSelection().ToStdString();
    EndModal(wxID_OK);
  }
  const CRXAccount &page_;
  wxTextCtrl *name_;
  wxChoice *type_;
};

// Works like CAddProfile with a single field, but empty text counts as a cancel here instead of
// going to the page.
class CAddSMTP : public wxDialog {
 public:
  CAddSMTP(wxWindow *parent, const CRXAccount &page)
      : wxDialog(parent, kAddSmtpTemplate, wxEmptyString), page_(page) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    address_ =
        new wxTextCtrl(this, kAddressEdit, wxEmptyString, wxDefaultPosition, wxSize(260, -1));
    address_->SetMaxLength(kNameLimit);
    AddRow(this, top, kAddressEdit, address_);
    AddButtons(this, top);
    SetSizerAndFit(top);
    address_->SetFocus();
    Bind(wxEVT_BUTTON, &CAddSMTP::OnOK, this, wxID_OK);
  }
  std::string address;

 private:
  void OnOK(wxCommandEvent &) {
    std::string refused;
    address = Typed(address_, &refused);
    // This test comes before the page's check, so OK on an empty field shows no message and
    // RunAddSMTP returns false.
    if (address.empty()) return EndModal(wxID_CANCEL);  // nothing to add
    if (refused.empty()) refused = page_.RefuseAddress(address);
    if (!refused.empty()) return WxMessages(this).Show(refused, Icon::kInformation);
    EndModal(wxID_OK);
  }
  const CRXAccount &page_;
  wxTextCtrl *address_;
};

}  // namespace

// name and type are written only after OK; on cancel the caller's strings keep what they held. The
// dialog is a local object, so its strings are copied out before it goes.
bool RunAddProfile(wxWindow *parent, const CRXAccount &page, std::string *name, std::string *type) {
  CAddProfile dialog(parent, page);
  if (dialog.ShowModal() != wxID_OK) return false;
  *name = dialog.name;
  *type = dialog.type;
  return true;
}

bool RunAddSMTP(wxWindow *parent, const CRXAccount &page, std::string *address) {
  CAddSMTP dialog(parent, page);
  if (dialog.ShowModal() != wxID_OK) return false;
  *address = dialog.address;
  return true;
}

}  // namespace tmrconf
