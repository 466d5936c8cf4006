// The send-options question and the notice and message boxes (wx dialogs of their own, so
// that they belong to the UI thread's loop like every other window of the module).
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "model/texts.h"
#include "view/dialogs.h"
#include "view/wx_text.h"
#include "zcom_base.h"

namespace tmrui {
namespace {

constexpr int kSignedBox = 1052;
constexpr int kEncryptedBox = 1053;

// Translates flags into two check boxes and the boxes back into one choice number. The caller
// reads choice() after the modal loop has ended, while the dialog object and its controls still
// exist.
class SendOptionsDialog : public wxDialog {
 public:
  SendOptionsDialog(DWORD flags, bool ru)
      : wxDialog(nullptr, 1034, wx_text(text(Text::kSendTitle, ru))) {
    const SendOptionsModel m = send_options_from_flags(flags);
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, wx_text(text(Text::kSendPrompt, ru))), 0,
             wxALL, 8);
    signed_ = new wxCheckBox(this, kSignedBox, wx_text(text(Text::kSigned, ru)));
    encrypted_ = new wxCheckBox(this, kEncryptedBox, wx_text(text(Text::kEncrypted, ru)));
    signed_->SetValue(m.signed_checked);
    // Value and enabled state are set separately, so a box can be checked and locked; choice()
    // still counts a locked box.
    signed_->Enable(m.signed_enabled);
    encrypted_->SetValue(m.encrypted_checked);
    encrypted_->Enable(m.encrypted_enabled);
    top->Add(signed_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
    top->Add(encrypted_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
  }

  int choice() const { return send_options_choice(signed_->GetValue(), encrypted_->GetValue()); }

 private:
  wxCheckBox *signed_ = nullptr;
  wxCheckBox *encrypted_ = nullptr;
};

long icon_style(unsigned type) {
  // The mask keeps only the icon bits: 0x31 becomes 0x30, so button bits in the low digit do not
  // disturb the match. An unlisted value adds no icon.
  switch (type & 0xF0u) {
    case ZCOM_MB_ICONERROR: return wxICON_ERROR;
    case ZCOM_MB_ICONWARNING: return wxICON_WARNING;
    case ZCOM_MB_ICONINFORMATION: return wxICON_INFORMATION;
    default: return 0;
  }
}

}  // namespace

int show_send_options(DWORD flags, bool russian, int *choice) {
  SendOptionsDialog dialog(flags, russian);
  // Here 0 means OK and 1 means cancelled, unlike the 1 and 2 of the notice box below. On cancel
  // *choice is left untouched, so the caller must check the result before reading it.
  if (dialog.ShowModal() != wxID_OK) return 1;
  *choice = dialog.choice();
  return 0;
}

int show_notify_box(const NotifyBoxModel &model) {
  // Icon number 1015 gives the information icon and any other number the warning one.
  wxGenericMessageDialog box(nullptr, wx_text(model.text), wx_text(model.caption),
                      wxOK | wxCANCEL | wxSTAY_ON_TOP |
                          (model.icon == 1015 ? wxICON_INFORMATION : wxICON_WARNING));
  return box.ShowModal() == wxID_OK ? 1 : 2;
}

int show_message_box(const char *text_value, const char *caption, unsigned type) {
  wxGenericMessageDialog box(nullptr, wx_text(text_value), wx_text(caption),
                      wxOK | wxSTAY_ON_TOP | icon_style(type));
  box.ShowModal();
  // The box offers nothing but OK, so the answer is the same however it was closed.
  return ZCOM_IDOK;
}

}  // namespace tmrui
