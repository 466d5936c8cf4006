// `CSelCert` in a window: the list of the address's personal certificates and the texts of
// the current one (issuer, serial, validity), OK and Cancel.
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "model/cert_chooser.h"
#include "model/page_controls.h"
#include "model/texts.h"
#include "view/page_views.h"
#include "view/wx_text.h"

namespace tmrconf {

// The chooser is changed in place while the dialog is open: each pick calls Select at once. Cancel
// does not restore the earlier choice, so the caller must go by the returned bool.
bool RunCertChooser(wxWindow *parent, CSelCert &chooser) {
  wxDialog d(parent, 177, wx_text(text::kChooserCaption));
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *list = new wxChoice(&d, 1373);
  for (const CertChoice &c : chooser.items) list->Append(wx_text(c.subject));
  list->SetSelection(chooser.selected);
  top->Add(list, 0, wxEXPAND | wxALL, 8);
  auto *grid = new wxFlexGridSizer(2, 6, 8);
  grid->AddGrowableCol(1);
  wxTextCtrl *texts[4];
  // The order must match values in show below: 1374 takes the issuer, 1375 the serial, 1377 and
  // 1380 the start and end of validity. The same id also finds the label.
  const int32_t ids[4] = {1374, 1375, 1377, 1380};
  for (int i = 0; i < 4; ++i) {
    grid->Add(new wxStaticText(&d, wxID_ANY, wx_text(ControlLabel(kPageAccounts, ids[i]))), 0,
              wxALIGN_CENTER_VERTICAL);
    texts[i] = new wxTextCtrl(&d, ids[i], wxEmptyString, wxDefaultPosition, wxSize(420, -1),
                              wxTE_READONLY);
    grid->Add(texts[i], 1, wxEXPAND);
  }
  // Reads chooser.current, not the list, so Select has to run first. The references to locals hold
  // because ShowModal returns before this function ends.
  auto show = [&] {
    const CertChoice &c = chooser.current;
    const std::string values[4] = {c.issuer, c.serial, c.valid_from, c.valid_to};
    for (int i = 0; i < 4; ++i) texts[i]->ChangeValue(wx_text(values[i]));
  };
  // SetSelection sends no wxEVT_CHOICE, so the first certificate's texts must be filled in by
  // hand.
  show();
  list->Bind(wxEVT_CHOICE, [&](wxCommandEvent &) {
    chooser.Select(list->GetSelection());
    show();
  });
  top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(&d, wxID_OK, wx_text(text::kOk)), 0, wxRIGHT, 8);
  buttons->Add(new wxButton(&d, wxID_CANCEL, wx_text(text::kPassCancel)));
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  d.SetSizerAndFit(top);
  return d.ShowModal() == wxID_OK;
}

}  // namespace tmrconf
