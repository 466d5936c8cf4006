// The certificate manager's window: one list per store, filtered on e-mail protection, with
// import, key import, remove and view. What it shows and does comes from CertManagerModel.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <ctime>

#include "fs/path_text.h"
#include "view/dialogs.h"
#include "view/manager_prompts.h"

namespace tmrui {
namespace {

// The models' texts are UTF-8 and pass through here on their way to wx. Bytes that are not valid
// UTF-8 give an empty string.
wxString u8(const std::string &text) { return wxString::FromUTF8(text); }

// The replaceable prompts, shared by the whole file. Each member that is empty makes its caller
// fall back to the wx dialog of the same purpose.
ManagerPrompts &prompts() {
  static ManagerPrompts p;
  return p;
}

// The chosen file's path as the desktop gives it (UTF-8); empty when cancelled.
std::string wx_file_dialog(const std::string &title, const std::string &wildcard) {
  wxFileDialog dialog(nullptr, u8(title), wxEmptyString, wxEmptyString, u8(wildcard),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
}

// The question before a certificate becomes a trusted root, with its subject and thumbprint
// for the user to compare; No is the default and Escape.
bool wx_trust(const TrustQuestion &q) {
  wxDialog dialog(nullptr, kManagerTrustDialog, u8(q.title));
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *question = new wxStaticText(&dialog, kManagerTrustQuestion, u8(q.question));
  // Wrapped before the dialog is fitted at the end, or a long question would set the window's
  // width.
  question->Wrap(460);
  top->Add(question, 0, wxALL, 10);
  auto *grid = new wxFlexGridSizer(2, 6, 10);
  grid->Add(new wxStaticText(&dialog, wxID_ANY, u8(q.subject_label)));
  grid->Add(new wxStaticText(&dialog, kManagerTrustSubject, u8(q.subject)));
  grid->Add(new wxStaticText(&dialog, wxID_ANY, u8(q.thumbprint_label)));
  grid->Add(new wxStaticText(&dialog, kManagerTrustThumbprint, u8(q.thumbprint)));
  top->Add(grid, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(&dialog, wxID_YES), 0, wxRIGHT, 6);
  auto *no = new wxButton(&dialog, wxID_NO);
  buttons->Add(no);
  top->Add(buttons, 0, wxEXPAND | wxALL, 10);
  // Enter now answers No, and the focus on the same button makes the space bar do so too.
  no->SetDefault();
  no->SetFocus();
  dialog.SetAffirmativeId(wxID_YES);
  // Escape and the close box are turned into a press of the No button, so they end in the handler
  // below.
  dialog.SetEscapeId(wxID_NO);
  dialog.Bind(
      wxEVT_BUTTON, [&dialog](wxCommandEvent &) { dialog.EndModal(wxID_NO); }, wxID_NO);
  // Each button ends the modal loop with its own id. Only wxID_YES counts as consent in the final
  // comparison; any other ending is a refusal.
  dialog.Bind(
      wxEVT_BUTTON, [&dialog](wxCommandEvent &) { dialog.EndModal(wxID_YES); }, wxID_YES);
  dialog.SetSizerAndFit(top);
  dialog.CentreOnScreen();
  return dialog.ShowModal() == wxID_YES;
}

bool wx_confirm(const std::string &question) {
  // wxMessageBox answers with wxYES, not with the wxID_YES that ShowModal gives, so the two must
  // not be mixed up.
  return wxMessageBox(u8(question), wxTheApp->GetAppDisplayName(),
                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxYES;
}

// False means cancelled, and *out is then left as it was. An empty passphrase confirmed with OK is
// still an answer and returns true.
bool wx_passphrase(const std::string &prompt, std::string *out) {
  wxPasswordEntryDialog dialog(nullptr, u8(prompt));
  dialog.SetId(kManagerPassphraseDialog);
  if (dialog.ShowModal() != wxID_OK) return false;
  *out = dialog.GetValue().utf8_string();
  return true;
}

// The manager's window. Each button handler asks the model to act, puts the outcome in the status
// line and refills the affected list from the model. The rows last read are kept in rows_, so that
// a selected line can be traced back to its certificate.
class ManagerDialog : public wxDialog {
 public:
  explicit ManagerDialog(const CertManagerModel &model)
      : wxDialog(nullptr, kManagerDialog, u8(model.caption()), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        model_(model) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, u8(model_.purpose_text())), 0, wxALL, 8);
    book_ = new wxNotebook(this, kManagerTabs);
    // One number serves as tab, page index, offset of the list's id and index into rows_. Pages
    // must therefore be added in the order of ManagerTab, with none left out.
    for (int t = 0; t < static_cast<int>(ManagerTab::kCount); ++t) {
      auto *list = new wxListCtrl(book_, kManagerList + t, wxDefaultPosition, wxSize(820, 280),
                                  wxLC_REPORT | wxLC_SINGLE_SEL);
      // Widths follow the order in which fill() writes the cells: 200 for each of the two names,
      // 110 for the expiry, 180 for the e-mail and 110 for the key mark. That makes 800 of the
      // list's 820 pixels.
      const std::vector<std::string> columns = model_.columns();
      for (size_t c = 0; c < columns.size(); ++c)
        list->InsertColumn(static_cast<long>(c), u8(columns[c]), wxLIST_FORMAT_LEFT,
                           c < 2    ? 200
                           : c == 3 ? 180
                                    : 110);
      book_->AddPage(list, u8(model_.tab_name(static_cast<ManagerTab>(t))));
      // Must come after AddPage, since fill() finds the list through the notebook.
      fill(static_cast<ManagerTab>(t));
    }
    top->Add(book_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    status_ = new wxStaticText(this, kManagerStatus, wxEmptyString);
    top->Add(status_, 0, wxEXPAND | wxALL, 8);
    top->Add(buttons(), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    // The close button carries wxID_CANCEL and has no handler here: wxDialog itself ends the modal
    // loop for it, and Escape takes the same way.
    SetEscapeId(wxID_CANCEL);
  }

 private:
  wxSizer *buttons() {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    const struct {
      int id;
      std::string label;
      void (ManagerDialog::*handler)();
    } items[] = {{kManagerImport, model_.import_label(), &ManagerDialog::on_import},
                 {kManagerImportKey, model_.import_key_label(), &ManagerDialog::on_import_key},
                 {kManagerRemove, model_.remove_label(), &ManagerDialog::on_remove},
                 {kManagerView, model_.view_label(), &ManagerDialog::on_view}};
    for (const auto &item : items) {
      row->Add(new wxButton(this, item.id, u8(item.label)), 0, wxRIGHT, 6);
      // Copied out of the table because the table is local to this method, while the handler runs
      // much later, on a click.
      const auto handler = item.handler;
      Bind(
          wxEVT_BUTTON, [this, handler](wxCommandEvent &) { (this->*handler)(); }, item.id);
    }
    row->AddStretchSpacer();
    row->Add(new wxButton(this, wxID_CANCEL, u8(model_.close_label())));
    return row;
  }

  ManagerTab current_tab() const { return static_cast<ManagerTab>(book_->GetSelection()); }
  wxListCtrl *list(ManagerTab tab) const {
    // The cast holds because the constructor adds nothing but wxListCtrl pages.
    return static_cast<wxListCtrl *>(book_->GetPage(static_cast<size_t>(tab)));
  }

  // Reads the tab's rows anew and rebuilds its list. Line i of the list must stay rows_[tab][i],
  // as selected() relies on it, so sorting the list alone would make the buttons act on the wrong
  // certificate. Replacing the rows also ends the life of any pointer selected() gave for this
  // tab.
  void fill(ManagerTab tab) {
    wxListCtrl *view = list(tab);
    view->DeleteAllItems();
    rows_[static_cast<size_t>(tab)] = model_.rows(tab);
    const auto &rows = rows_[static_cast<size_t>(tab)];
    for (size_t i = 0; i < rows.size(); ++i) {
      const long at = view->InsertItem(static_cast<long>(i), u8(rows[i].issued_to));
      view->SetItem(at, 1, u8(rows[i].issued_by));
      view->SetItem(at, 2, u8(rows[i].expires));
      view->SetItem(at, 3, u8(rows[i].email));
      // A missing key leaves the cell blank rather than showing a "no".
      view->SetItem(at, 4, rows[i].private_key ? u8(model_.yes()) : wxString());
    }
  }

  // The selected row of the current tab; null when none is selected.
  const ManagerRow *selected() const {
    const ManagerTab tab = current_tab();
    // Searching from -1 includes the first line; the answer is -1 when nothing is selected. The
    // lists are single-selection, so the first hit is the only one.
    const long at = list(tab)->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const auto &rows = rows_[static_cast<size_t>(tab)];
    return at >= 0 && static_cast<size_t>(at) < rows.size() ? &rows[static_cast<size_t>(at)]
                                                            : nullptr;
  }

  void report(ManagerResult result, uint32_t code) {
    status_->SetLabel(u8(model_.result_text(result, code)));
  }

  // The chosen file as the system's path text; empty when cancelled or when its name has no
  // windows-1251 form (then the status line says so).
  std::string choose(const std::string &title, const std::string &wildcard) {
    // A prompt that has been set replaces the wx dialog, but its answer goes through the same path
    // conversion.
    const std::string chosen = prompts().choose_file ? prompts().choose_file(title, wildcard)
                                                     : wx_file_dialog(title, wildcard);
    std::string path;
    if (!chosen.empty() && !zv::path_from_fs(chosen, path)) {
      report(ManagerResult::kBadFileName, 0);
      return std::string();
    }
    return path;
  }

  bool trusted(const TrustQuestion &question) {
    return prompts().trust ? prompts().trust(question) : wx_trust(question);
  }

  // Reads the file, asks for consent where the tab needs it, then adds the certificate. Each step
  // runs only while the result is still kOk, so an unreadable file raises no question and a
  // refusal adds nothing.
  void on_import() {
    const std::string path = choose(model_.import_label(),
                                    "Certificates (*.cer;*.crt;*.pem;*.der)|*.cer;*.crt;*.pem;"
                                    "*.der|*|*");
    if (path.empty()) return;
    uint32_t code = 0;
    // Taken once, so that the consent check, the addition and the refill all concern the same
    // store.
    const ManagerTab tab = current_tab();
    zv::capi::Certificate cert;
    ManagerResult result = model_.read_certificate(path, &cert, &code);
    if (result == ManagerResult::kOk && CertManagerModel::needs_trust_decision(tab) &&
        !trusted(model_.trust_question(cert)))
      result = ManagerResult::kDeclined;
    if (result == ManagerResult::kOk) result = model_.add_certificate(tab, cert, &code);
    report(result, code);
    fill(tab);
  }

  void on_import_key() {
    const std::string path = choose(model_.import_key_label(),
                                    "Keys (*.key;*.pem;*.p12;*.pfx)|*.key;*.pem;*.p12;*.pfx|*|*");
    if (path.empty()) return;
    uint32_t code = 0;
    // The first try uses an empty passphrase, so a key file that needs none imports without a
    // question. Only kKeyLocked leads to the prompt, followed by a single second try. Cancelling
    // the prompt leaves kKeyLocked as the result to report.
    ManagerResult result = model_.import_key(path, std::string(), &code);
    std::string passphrase;
    if (result == ManagerResult::kKeyLocked &&
        (prompts().passphrase ? prompts().passphrase(model_.passphrase_prompt(), &passphrase)
                              : wx_passphrase(model_.passphrase_prompt(), &passphrase)))
      result = model_.import_key(path, passphrase, &code);
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    report(result, code);
    // Refills the personal tab whichever one is shown, unlike the other actions, which work on the
    // current tab.
    fill(ManagerTab::kPersonal);
  }

  void on_remove() {
    const ManagerRow *row = selected();
    if (row == nullptr) return;
    const std::string question = model_.confirm_remove(*row);
    if (!(prompts().confirm ? prompts().confirm(question) : wx_confirm(question))) return;
    uint32_t code = 0;
    const ManagerTab tab = current_tab();
    // The row points into rows_, so its thumbprint has to be used before fill() replaces that
    // vector.
    report(model_.remove(tab, row->thumbprint, &code), code);
    fill(tab);
  }

  void on_view() {
    const ManagerRow *row = selected();
    if (row == nullptr) return;
    // Fetched again by thumbprint, as the list holds only display rows and the store may have
    // changed since they were read.
    const zv::capi::Certificate cert = model_.certificate(current_tab(), row->thumbprint);
    if (!cert) return report(ManagerResult::kNotFound, 0);
    // The view model is a temporary that lives until this statement ends. That is long enough,
    // because the call returns only after the window is closed.
    show_cert_details(
        build_cert_view(cert, gather_store_context(cert), std::time(nullptr), model_.russian()));
  }

  // Held by reference, so the model must outlive the dialog; show_cert_manager() ensures this by
  // running it modally.
  const CertManagerModel &model_;
  wxNotebook *book_ = nullptr;
  wxStaticText *status_ = nullptr;
  std::vector<ManagerRow> rows_[static_cast<size_t>(ManagerTab::kCount)];
};

}  // namespace

void set_manager_prompts(const ManagerPrompts &p) { prompts() = p; }

int show_cert_manager(const CertManagerModel &model) {
  ManagerDialog dialog(model);
  dialog.ShowModal();
  return 0;
}

}  // namespace tmrui
