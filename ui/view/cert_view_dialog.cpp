// The certificate viewer's window: the decoded fields, read only.
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "view/dialogs.h"

namespace tmrui {

int show_cert_view(const CertView &view) {
  wxDialog dialog(nullptr, wxID_ANY, wxString::FromUTF8(view.title), wxDefaultPosition,
                  wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *text = new wxTextCtrl(&dialog, wxID_ANY, wxString::FromUTF8(view.text),
                              wxDefaultPosition, wxSize(560, 420),
                              wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  text->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
  text->SetInsertionPoint(0);  // open at the first field
  text->ShowPosition(0);
  top->Add(text, 1, wxEXPAND | wxALL, 8);
  top->Add(dialog.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
  dialog.SetSizerAndFit(top);
  dialog.ShowModal();
  return 0;
}

}  // namespace tmrui
