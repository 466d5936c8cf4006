// The panel of the accounts and profiles page `CRXAccount`.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "model/account_page.h"
#include "model/page_controls.h"
#include "model/texts.h"
#include "view/add_dialogs.h"
#include "view/page_views.h"
#include "view/wx_text.h"

namespace tmrconf {

// Builds the wxWidgets panel for mail profiles and their accounts and moves values between its
// controls and the page model. FromModel paints the shown account and ToModel copies the controls
// back. The list, button and certificate handlers call ToModel before the model acts, so typed
// text is not lost, and then FromModel to show the result. Control ids double as label keys and as
// the way handlers tell the controls apart.
bool RunCertChooser(wxWindow *parent, CSelCert &chooser);

namespace {

wxString Label(int32_t id) { return wx_text(ControlLabel(kPageAccounts, id)); }

// The child controls belong to the wxWidgets window tree, which deletes them with the panel; the
// pointers kept here own nothing. The page model is held by reference and must outlive the panel.
class AccountPageView : public PageView {
 public:
  AccountPageView(wxWindow *parent, CRXAccount &page) : PageView(parent, page), acc_(page) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *title = new wxStaticText(this, wxID_ANY, wx_text(page.descriptor().title));
    title->SetFont(title->GetFont().Bold());
    top->Add(title, 0, wxBOTTOM, 8);
    profiles_ = Row(top, 1202, 1199, 1201, 1207);
    accounts_ = Row(top, 1219, 1220, 1246, 1221);
    enabled_ = new wxCheckBox(this, 1251, Label(1251));
    enabled_->Bind(wxEVT_CHECKBOX, &AccountPageView::Changed, this);
    top->Add(enabled_, 0, wxTOP, 6);
    auto *cert = new wxButton(this, 1245, Label(1245));
    cert->Bind(wxEVT_BUTTON, &AccountPageView::OnCertificate, this);
    top->Add(cert, 0, wxTOP, 6);
    // Four columns make two label and control pairs a row, so the order of the Edit and List calls
    // below is the layout: twelve fields fill six rows, issuer beside serial, server beside port.
    auto *grid = new wxFlexGridSizer(4, 4, 6);
    // Columns 1 and 3 hold the controls and share spare width 3 to 1: of 400 extra pixels they get
    // 300 and 100.
    grid->AddGrowableCol(1, 3);
    grid->AddGrowableCol(3, 1);
    issuer_ = Edit(grid, 1225, wxTE_READONLY);
    serial_ = Edit(grid, 1227, wxTE_READONLY);
    server_ = Edit(grid, 1229, 0);
    port_ = Edit(grid, 1239, 0);
    login_ = Edit(grid, 1248, 0);
    password_ = Edit(grid, 1250, wxTE_PASSWORD);
    protocol_ = List(grid, 1231);
    tls_in_ = List(grid, 1244);
    outserver_ = Edit(grid, 1218, 0);
    outport_ = Edit(grid, 1242, 0);
    tls_out_ = List(grid, 1234);
    auth_ = List(grid, 1235);
    top->Add(grid, 0, wxEXPAND | wxTOP, 8);
    SetSizer(top);
  }

  void FromModel() override {
    // While this is set OnList ignores events, so a refill is not taken for a choice. It must be
    // cleared on every way out, or the lists stop responding.
    filling_ = true;
    profiles_->Clear();
    // Row i is profiles[i]; OnList relies on this when it passes the row number to the model.
    for (const Profile &p : acc_.profiles) profiles_->Append(wx_text(p.name + "(" + p.type + ")"));
    profiles_->SetSelection(acc_.profile);
    accounts_->Clear();
    for (const std::string &a : acc_.accounts) accounts_->Append(wx_text(a));
    accounts_->SetSelection(acc_.account);
    const Account &a = acc_.values_shown;
    enabled_->SetValue(a.enabled);
    // ChangeValue sends no wxEVT_TEXT, unlike SetValue, so painting does not run Changed.
    issuer_->ChangeValue(wx_text(a.issuer_text));
    serial_->ChangeValue(wx_text(a.serial_text));
    server_->ChangeValue(wx_text(a.server));
    port_->ChangeValue(a.port);
    login_->ChangeValue(wx_text(a.login));
    password_->ChangeValue(wx_text(a.password));
    protocol_->SetSelection(a.protocol);
    tls_in_->SetSelection(a.tls_in);
    outserver_->ChangeValue(wx_text(a.outserver));
    outport_->ChangeValue(a.outport);
    tls_out_->SetSelection(a.tls_out);
    auth_->SetSelection(a.auth);
    // Server fields make sense only for an SMTP profile. Issuer, serial and the certificate button
    // stay visible for the other kind.
    for (wxWindow *w : server_controls_) w->Show(acc_.smtp());
    FindWindow(1221)->Show(acc_.smtp());
    Enable(!acc_.read_only());
    // Show does not move the neighbours; the sizer must run again to close or reopen the gaps.
    Layout();
    filling_ = false;
  }

  // Issuer and serial are not copied back: their boxes are read-only and the model changes them in
  // OnCertificateChosen.
  void ToModel() override {
    Account &a = acc_.values_shown;
    a.enabled = enabled_->GetValue();
    a.server = cp1251_text(server_->GetValue());
    a.port = port_->GetValue().ToStdString();
    a.login = cp1251_text(login_->GetValue());
    a.password = cp1251_text(password_->GetValue());
    // With nothing selected GetSelection gives -1, which FromModel turns back into an empty
    // selection.
    a.protocol = protocol_->GetSelection();
    a.tls_in = tls_in_->GetSelection();
    a.outserver = cp1251_text(outserver_->GetValue());
    a.outport = outport_->GetValue().ToStdString();
    a.tls_out = tls_out_->GetSelection();
    a.auth = auth_->GetSelection();
  }

 private:
  wxChoice *Row(wxSizer *top, int32_t label, int32_t list_id, int32_t add, int32_t remove) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, label, Label(label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto *list = new wxChoice(this, list_id, wxDefaultPosition, wxSize(260, -1));
    list->Bind(wxEVT_CHOICE, &AccountPageView::OnList, this);
    row->Add(list, 1);
    for (int32_t id : {add, remove}) {
      auto *b = new wxButton(this, id, Label(id));
      b->Bind(wxEVT_BUTTON, &AccountPageView::OnButton, this);
      row->Add(b, 0, wxLEFT, 6);
    }
    top->Add(row, 0, wxEXPAND | wxBOTTOM, 4);
    return list;
  }

  wxTextCtrl *Edit(wxFlexGridSizer *grid, int32_t id, long style) {
    auto *label = new wxStaticText(this, wxID_ANY, Label(id));
    auto *edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    edit->Bind(wxEVT_TEXT, &AccountPageView::Changed, this);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(edit, 1, wxEXPAND);
    // The label goes in with its control, otherwise it would stay on screen alone when the control
    // is hidden.
    if (id != 1225 && id != 1227) server_controls_.insert(server_controls_.end(), {label, edit});
    return edit;
  }

  wxChoice *List(wxFlexGridSizer *grid, int32_t id) {
    auto *label = new wxStaticText(this, wxID_ANY, Label(id));
    auto *list = new wxChoice(this, id);
    // The items are one text, an item per line, and the row number is what ToModel stores, so
    // their order matters. Empty lines are skipped by the tokenizer and would shift later rows up.
    wxStringTokenizer items(wx_text(ControlLabel(kPageAccounts, id + kListItems)), "\n");
    while (items.HasMoreTokens()) list->Append(items.GetNextToken());
    list->Bind(wxEVT_CHOICE, &AccountPageView::Changed, this);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(list, 1, wxEXPAND);
    server_controls_.insert(server_controls_.end(), {label, list});
    return list;
  }

  void OnList(wxCommandEvent &e) {
    if (filling_) return;
    // The shown account's changes are saved or dropped as the person answers; a failed save
    // keeps it shown (FromModel selects it again).
    ToModel();
    // Read before FromModel puts the list back on the model's index. The cast holds because Row
    // binds this handler to wxChoice controls only.
    const int selected = dynamic_cast<wxChoice *>(e.GetEventObject())->GetSelection();
    if (acc_.LeaveAccount()) {
      // 1199 is the profile list; the only other list bound here is 1220, the accounts.
      if (e.GetId() == 1199)
        acc_.OnProfileChange(selected);
      else
        acc_.OnAccountChange(selected);
    }
    FromModel();
  }

  void OnButton(wxCommandEvent &e) {
    ToModel();
    switch (e.GetId()) {
      case 1201: {
        std::string name, type;
        // Cancel returns without repainting; the controls already show what ToModel has just
        // copied.
        if (!RunAddProfile(this, acc_, &name, &type)) return;
        acc_.OnAddProfile(name, type);
        break;
      }
      case 1207:
        // The model calls back for a choice among the profiles it passes. The answer is an index
        // into that vector, not into acc_.profiles: the second row gives 1, and Cancel gives -1.
        acc_.OnDeleteProfile([this](const std::vector<Profile> &rest) {
          wxArrayString names;
          for (const Profile &p : rest) names.Add(wx_text(p.name + "(" + p.type + ")"));
          return wxGetSingleChoiceIndex(Label(1202), wx_text(text::kCaption), names, 0, this);
        });
        break;
      case 1246: {
        if (!acc_.smtp()) {  // the users of the MAPI profile
          acc_.OnImportUsers();
          break;
        }
        std::string address;
        if (!RunAddSMTP(this, acc_, &address)) return;
        acc_.OnAddAccount(address);
        break;
      }
      case 1221:
        acc_.OnDeleteAccount();
        break;
    }
    RefreshRootView();
    FromModel();
  }

  void OnCertificate(wxCommandEvent &) {
    // Without a selected account the index below would be -1, cast to a huge size_t.
    if (acc_.account < 0) return;
    ToModel();
    CSelCert chooser(acc_.accounts[size_t(acc_.account)], MessagesOf());
    const Account &a = acc_.values_shown;
    chooser.Init(a.issuer_text, a.serial_text);
    if (!RunCertChooser(this, chooser) || chooser.selected < 0) return;  // Cancel: unchanged
    // Issuer and serial together identify a certificate, so picking the same one again does not
    // count as a change.
    if (chooser.current.issuer == a.issuer_text && chooser.current.serial == a.serial_text) return;
    acc_.OnCertificateChosen(chooser.current);
    FromModel();
  }

  // The root page lists the profiles too: shown again after a profile was deleted.
  void RefreshRootView() {
    // The lookup goes by window name; if no such window exists the cast yields null and nothing is
    // refreshed.
    if (auto *root = dynamic_cast<PageView *>(GetParent()->FindWindow("page0"))) root->FromModel();
  }

  Messages &MessagesOf() { return acc_.messages(); }

  CRXAccount &acc_;
  wxChoice *profiles_, *accounts_, *protocol_, *tls_in_, *tls_out_, *auth_;
  wxCheckBox *enabled_;
  wxTextCtrl *issuer_, *serial_, *server_, *port_, *login_, *password_, *outserver_, *outport_;
  // Filled by Edit and List during construction, then shown or hidden as a group by FromModel.
  std::vector<wxWindow *> server_controls_;
};

}  // namespace

// The cast is unchecked, so the caller must pass a CRXAccount. The returned panel belongs to
// parent.
PageView *MakeAccountPageView(wxWindow *parent, CRXDlgCommon &page) {
  return new AccountPageView(parent, static_cast<CRXAccount &>(page));
}

}  // namespace tmrconf
