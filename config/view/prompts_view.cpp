/*
 * Implements the model's message and password interfaces with modal dialogs. Each call builds its
 * dialog as a local object, blocks until it is closed and returns the answer. For a password,
 * CPass passes the bytes of its PasswordEdit to PasswordDigest, and Ask copies the digest to the
 * caller, who does not receive the typed text.
 */
#include "view/prompts_view.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstring>

#include "model/settings_password.h"
#include "model/texts.h"
#include "view/password_edit.h"
#include "view/wx_text.h"

namespace tmrconf {
namespace {

constexpr int kPassTemplate = 169;
constexpr int kPassEdit = 1160;
// The template's OK and Cancel buttons.
constexpr int kOkButton = 1, kCancelButton = 2;

// Any value other than kError and kQuestion gets the information icon.
long IconStyle(Icon icon) {
  switch (icon) {
    case Icon::kError:
      return wxICON_ERROR;
    case Icon::kQuestion:
      return wxICON_QUESTION;
    default:
      return wxICON_INFORMATION;
  }
}

// `CPass`: a password edit; OK turns the typed text into its digest and wipes the text. The
// text stays in the edit's own buffer (no wx string holds it) until it is wiped.
class CPass : public wxDialog {
 public:
  CPass(wxWindow *parent, const char *caption) : wxDialog(parent, kPassTemplate, wx_text(caption)) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, wx_text(text::kPasswordLabel)), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    edit_ = new PasswordEdit(this, kPassEdit, kPasswordLimit);
    // The message belongs to this prompt, not to the window behind it. Capturing this is sound
    // because the edit is a child and is destroyed with the dialog.
    edit_->on_refused = [this] { WxMessages(this).Show(text::kPasswordChars, Icon::kError); };
    row->Add(edit_, 1, wxEXPAND);
    top->Add(row, 0, wxEXPAND | wxALL, 10);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(this, kOkButton, wx_text(text::kOk));
    ok->SetDefault();
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, kCancelButton, wx_text(text::kPassCancel)));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    // These ids are not the stock wx ones, so Enter and Esc handling must be told about them.
    SetAffirmativeId(kOkButton);
    SetEscapeId(kCancelButton);
    edit_->SetFocus();
    Bind(wxEVT_BUTTON, &CPass::OnOK, this, kOkButton);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(wxID_CANCEL); }, kCancelButton);
  }
  // Runs on OK and on cancel alike, so Ask must copy the digest while the dialog still exists.
  ~CPass() override { Wipe(digest, sizeof digest); }

  uint8_t digest[kDigestSize] = {};

 private:
  void OnOK(wxCommandEvent &) {
    // The digest must come before Clear, because data() points into the buffer that Clear wipes.
    PasswordDigest(edit_->data(), edit_->length(), digest);
    edit_->Clear();
    EndModal(wxID_OK);
  }

  PasswordEdit *edit_;
};

}  // namespace

void WxMessages::Show(const std::string &text_value, Icon icon) {
  wxGenericMessageDialog box(parent_, wx_text(text_value), wx_text(text::kCaption),
                             wxOK | IconStyle(icon));
  box.ShowModal();
}

// Without a parent no window keeps the box in front of others, hence the stay-on-top style and
// Raise.
void WxMessages::ShowAlone(const std::string &text_value, const char *caption, Icon icon) {
  wxGenericMessageDialog box(nullptr, wx_text(text_value), wx_text(caption),
                             wxOK | wxSTAY_ON_TOP | IconStyle(icon));
  box.Raise();
  box.ShowModal();
}

bool WxMessages::AskYesNo(const std::string &text_value) {
  wxGenericMessageDialog box(parent_, wx_text(text_value), wx_text(text::kCaption),
                             wxYES_NO | wxICON_QUESTION);
  // Only Yes counts as consent; every other way of closing the box gives false.
  return box.ShowModal() == wxID_YES;
}

// On cancel digest is left untouched, so the caller must not use it after false. It needs room for
// kDigestSize bytes.
bool WxPasswordPrompt::Ask(const char *caption, uint8_t digest[32]) {
  CPass pass(parent_, caption);
  if (pass.ShowModal() != wxID_OK) return false;
  std::memcpy(digest, pass.digest, kDigestSize);
  return true;
}

}  // namespace tmrconf
