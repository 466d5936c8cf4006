// The certificate viewer's windows: the three-tab view of a certificate and the decoded
// fields of a revocation list.
#include <wx/artprov.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "view/dialogs.h"

namespace tmrui {
namespace {

wxString u8(const std::string &text) { return wxString::FromUTF8(text); }

wxStaticText *bold(wxWindow *parent, int id, const std::string &text) {
  auto *label = new wxStaticText(parent, id, u8(text));
  label->SetFont(label->GetFont().Bold());
  return label;
}

// Builds the first tab from top to bottom: icon and heading, status, purposes, name and value
// pairs, key line. The page belongs to the notebook given as parent, which deletes it and its
// controls.
wxPanel *general_page(wxWindow *book, const CertViewModel &m) {
  auto *page = new wxPanel(book);
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *head = new wxBoxSizer(wxHORIZONTAL);
  const wxArtID art = m.status_ok ? wxART_INFORMATION : wxART_WARNING;
  head->Add(new wxStaticBitmap(page, wxID_ANY,
                               wxArtProvider::GetBitmap(art, wxART_OTHER, wxSize(32, 32))),
            0, wxALL, 6);
  head->Add(bold(page, kCertViewHeading, m.info_heading), 0, wxALIGN_CENTER_VERTICAL | wxALL, 6);
  top->Add(head);
  auto *status = new wxStaticText(page, kCertViewStatus, u8(m.status_text));
  status->Wrap(440);
  top->Add(status, 0, wxALL, 6);
  top->Add(new wxStaticText(page, wxID_ANY, u8(m.purposes_heading)), 0, wxLEFT | wxRIGHT, 6);
  std::string purposes;
  // The line break goes before each purpose but the first, so the text neither starts nor ends
  // with an empty line. An empty list gives an empty label.
  for (const auto &p : m.purposes)
    purposes += (purposes.empty() ? "  \xE2\x80\xA2 " : "\n  \xE2\x80\xA2 ") + p;
  top->Add(new wxStaticText(page, kCertViewPurposes, u8(purposes)), 0, wxALL, 6);
  auto *grid = new wxFlexGridSizer(2, 4, 12);
  for (size_t i = 0; i < m.general.size(); ++i) {
    grid->Add(bold(page, wxID_ANY, m.general[i].name));
    // Ids run upwards from 1410 and the Details list has 1420, so more than ten rows here would
    // make ids collide.
    grid->Add(new wxStaticText(page, kCertViewGeneralValue + static_cast<int>(i),
                               u8(m.general[i].value)));
  }
  top->Add(grid, 0, wxALL, 6);
  top->Add(new wxStaticText(page, kCertViewKey, u8(m.key_text)), 0, wxALL, 6);
  page->SetSizer(top);
  return page;
}

wxPanel *details_page(wxWindow *book, const CertViewModel &m) {
  auto *page = new wxPanel(book);
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *list = new wxListCtrl(page, kCertViewFields, wxDefaultPosition, wxSize(480, 220),
                              wxLC_REPORT | wxLC_SINGLE_SEL);
  list->InsertColumn(0, u8(m.field_column), wxLIST_FORMAT_LEFT, 170);
  list->InsertColumn(1, u8(m.value_column), wxLIST_FORMAT_LEFT, 300);
  for (size_t i = 0; i < m.fields.size(); ++i) {
    // The value goes to the row number that InsertItem returns, which is where the control really
    // placed the line.
    const long row = list->InsertItem(static_cast<long>(i), u8(m.fields[i].name));
    list->SetItem(row, 1, u8(m.fields[i].value));
  }
  top->Add(list, 1, wxEXPAND | wxALL, 6);
  // The selected field's whole value, as the list cuts long ones.
  auto *value = new wxTextCtrl(page, kCertViewFieldValue, wxEmptyString, wxDefaultPosition,
                               wxSize(480, 100), wxTE_MULTILINE | wxTE_READONLY);
  top->Add(value, 0, wxEXPAND | wxALL, 6);
  // Rows were added in the order of m.fields and are not sorted, so the row number is the field's
  // index. The handler keeps a reference to the model and runs after this function has returned;
  // it relies on show_cert_details() staying in its modal loop while the model is alive.
  list->Bind(wxEVT_LIST_ITEM_SELECTED, [value, &m](wxListEvent &event) {
    const long row = event.GetIndex();
    if (row >= 0 && static_cast<size_t>(row) < m.fields.size())
      value->SetValue(u8(m.fields[static_cast<size_t>(row)].value));
  });
  page->SetSizer(top);
  return page;
}

wxPanel *path_page(wxWindow *book, const CertViewModel &m) {
  auto *page = new wxPanel(book);
  auto *top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(page, wxID_ANY, u8(m.path_heading)), 0, wxALL, 6);
  auto *list = new wxListCtrl(page, kCertViewPath, wxDefaultPosition, wxSize(480, 200),
                              wxLC_REPORT | wxLC_SINGLE_SEL);
  list->InsertColumn(0, u8(m.path_name_column), wxLIST_FORMAT_LEFT, 320);
  list->InsertColumn(1, u8(m.path_status_column), wxLIST_FORMAT_LEFT, 150);
  for (size_t i = 0; i < m.path.size(); ++i) {
    // Four blanks for each level draw the chain as a tree: depth 0 starts at the edge, depth 2
    // after 8 blanks. The depth must not be negative, since the cast would turn it into an
    // enormous length.
    const std::string indent(static_cast<size_t>(m.path[i].depth) * 4, ' ');
    const long row = list->InsertItem(static_cast<long>(i), u8(indent + m.path[i].name));
    list->SetItem(row, 1, u8(m.path[i].status));
  }
  top->Add(list, 1, wxEXPAND | wxALL, 6);
  top->Add(new wxStaticText(page, wxID_ANY, u8(m.path_status_label)), 0, wxLEFT | wxRIGHT, 6);
  // The same sentence as on the General tab, so both tabs agree on the certificate's status.
  auto *status = new wxStaticText(page, kCertViewPathStatus, u8(m.status_text));
  status->Wrap(460);
  top->Add(status, 0, wxALL, 6);
  page->SetSizer(top);
  return page;
}

}  // namespace

// Puts the three pages into one notebook and runs it modally. The pages and their handler borrow
// the model, so it has to stay alive until this returns.
int show_cert_details(const CertViewModel &model) {
  wxDialog dialog(nullptr, kCertViewDialog, u8(model.caption), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto *top = new wxBoxSizer(wxVERTICAL);
  auto *book = new wxNotebook(&dialog, kCertViewTabs);
  book->AddPage(general_page(book, model), u8(model.tab_general));
  book->AddPage(details_page(book, model), u8(model.tab_details));
  book->AddPage(path_page(book, model), u8(model.tab_path));
  top->Add(book, 1, wxEXPAND | wxALL, 8);
  top->Add(dialog.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
  // Fitted only after all pages are in, as the notebook's smallest size comes from their contents.
  dialog.SetSizerAndFit(top);
  dialog.ShowModal();
  return 0;
}

// Shows ready-made text in a read-only box, without tabs or a list. The button pressed does not
// matter: any way of closing gives 0.
int show_cert_view(const CertView &view) {
  wxDialog dialog(nullptr, wxID_ANY, wxString::FromUTF8(view.title), wxDefaultPosition,
                  wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto *top = new wxBoxSizer(wxVERTICAL);
  // wxHSCROLL turns off line wrapping, so long lines scroll sideways and keep their layout.
  auto *text = new wxTextCtrl(&dialog, wxID_ANY, wxString::FromUTF8(view.text), wxDefaultPosition,
                              wxSize(560, 420), wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  // A fixed-width font keeps text lined up with blanks in its columns.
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
