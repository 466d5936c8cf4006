// The result sheet: General and Details pages over a decode result.
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/propdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

#include "model/report_file.h"
#include "model/texts.h"
#include "view/dialogs.h"
#include "view/list_columns.h"
#include "view/wx_text.h"

namespace tmrui {
namespace {

enum ControlId {
  kShowEncrypterCert = 1003,
  kShowSignerCert = 1004,
  kDetailsReport = 1001,
  kAttachList = 1017,
  kShowAttachCert = 1018,
  kSaveReport = 1030,
};

// A multi-line field scrolls sideways instead of wrapping, so long report lines stay whole. The -1
// in each size leaves that dimension to the control's default.
wxTextCtrl *read_only(wxWindow *parent, int id, const std::string &value, bool multi = false) {
  long style = wxTE_READONLY | (multi ? wxTE_MULTILINE | wxHSCROLL : 0);
  return new wxTextCtrl(parent, id, wx_text(value), wxDefaultPosition,
                        multi ? wxSize(-1, 120) : wxSize(330, -1), style);
}

// One "label: edit [button]" row of the General page.
void add_row(wxWindow *page, wxFlexGridSizer *grid, Text label, int edit_id,
             const std::string &value, bool russian, bool shown = true) {
  // The label must be created immediately before its edit: decrypt_block later reaches the label
  // as the edit's previous sibling.
  auto *text_label = new wxStaticText(page, wxID_ANY, wx_text(text(label, russian)));
  auto *edit = read_only(page, edit_id, value);
  text_label->Show(shown);
  edit->Show(shown);
  // Both cells are added even when hidden, so the two-column order of the rows that follow does
  // not shift.
  grid->Add(text_label, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(edit, 1, wxEXPAND);
}

// The page keeps its own copy of the model, because the button handler reads it long after the
// constructor has returned. The context is only borrowed and must outlive the page.
class GeneralPage : public wxPanel {
 public:
  GeneralPage(wxWindow *parent, const GeneralPageModel &m, MHA_CTX *context, bool ru)
      : wxPanel(parent, wxID_ANY), model_(m), context_(context) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(new wxStaticBitmap(this, 1023, icon_bitmap(kIconHeader, 32)), 0, wxALL, 4);
    head->Add(new wxStaticText(this, 1024, wx_text(text(Text::kSecuredInfo, ru))), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 4);
    top->Add(head);
    // Both block builders read model_ rather than m, which works because the initialiser list has
    // already filled it.
    top->Add(decrypt_block(ru), 0, wxEXPAND | wxALL, 4);
    top->Add(sign_block(ru), 0, wxEXPAND | wxALL, 4);
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    grid->AddGrowableCol(1);
    add_row(this, grid, Text::kFrom, 1010, m.from, ru);
    add_row(this, grid, Text::kTo, 1011, m.to, ru);
    add_row(this, grid, Text::kCc, 1012, m.cc, ru);
    add_row(this, grid, Text::kSubject, 1013, m.subject, ru);
    add_row(this, grid, Text::kSent, 1014, m.sent, ru);
    top->Add(grid, 0, wxEXPAND | wxALL, 4);
    SetSizer(top);
    // The handler is bound on the page, which the button's click reaches by bubbling up. The
    // certificate pointer is read from the page's copy of the model at the time of the click.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { view_certificate(context_, model_.signer_cert); },
         kShowSignerCert);
  }

 private:
  wxSizer *decrypt_block(bool ru) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *icon = new wxStaticBitmap(this, 1021, icon_bitmap(model_.decrypt_icon, 32));
    icon->Show(model_.decrypt_visible);
    row->Add(icon, 0, wxALL, 4);
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    grid->AddGrowableCol(1);
    auto *label = new wxStaticText(this, 1025, wx_text(text(Text::kDecryptResult, ru)));
    label->Show(model_.decrypt_visible);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(read_only(this, 1005, model_.decrypt_text), 1, wxEXPAND);
    add_row(this, grid, Text::kEncryptedBy, 1006, std::string(), ru,
            model_.encrypter_edit_visible);
    // The model shows or hides this label independently of its edit, but add_row applies one flag
    // to both. The label has no id of its own, so it is found as the sibling created just before
    // edit 1006 and its visibility is set again here.
    FindWindow(1006)->GetPrevSibling()->Show(model_.encrypter_label_visible);
    row->Add(grid, 1, wxEXPAND);
    auto *button = new wxButton(this, kShowEncrypterCert, wx_text(text(Text::kShowCert, ru)));
    button->Show(model_.encrypter_button_visible);
    row->Add(button, 0, wxALIGN_BOTTOM | wxALL, 4);
    return row;
  }

  wxSizer *sign_block(bool ru) {
    const bool shown = model_.sign_visible;
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *icon = new wxStaticBitmap(this, 1022, icon_bitmap(model_.sign_icon, 32));
    icon->Show(shown);
    row->Add(icon, 0, wxALL, 4);
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    grid->AddGrowableCol(1);
    auto *label = new wxStaticText(this, 1027, wx_text(text(Text::kSignResult, ru)));
    label->Show(shown);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(read_only(this, 1007, model_.sign_text), 1, wxEXPAND);
    add_row(this, grid, Text::kSignDate, 1008, model_.sign_time, ru, shown);
    add_row(this, grid, Text::kSignedBy, 1009, model_.signer_name, ru, shown);
    row->Add(grid, 1, wxEXPAND);
    auto *button = new wxButton(this, kShowSignerCert, wx_text(text(Text::kShowCert, ru)));
    button->Show(shown);
    // The button needs both a yes from the model and a certificate viewer present in the process;
    // without the viewer a click would do nothing.
    button->Enable(model_.signer_button_enabled && cert_viewer_available());
    row->Add(button, 0, wxALIGN_BOTTOM | wxALL, 4);
    return row;
  }

  GeneralPageModel model_;
  MHA_CTX *context_;
};

// Lists the attachments' verification results above the full report. Row n of the list is element
// n of model_.rows, and the button, double-click and saving all work from the page's own copy of
// the model.
class DetailsPage : public wxPanel {
 public:
  DetailsPage(wxWindow *parent, const DetailsPageModel &m, MHA_CTX *context, bool ru)
      : wxPanel(parent, wxID_ANY), model_(m), context_(context), russian_(ru) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, 1033, wx_text(m.list_label)), 0, wxALL, 4);
    list_ = new wxListCtrl(this, kAttachList, wxDefaultPosition, wxSize(-1, 120),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    list_->InsertColumn(0, wx_text(text(Text::kColVerifyResult, ru)), wxLIST_FORMAT_LEFT, 120);
    list_->InsertColumn(1, wx_text(text(Text::kColSignerName, ru)), wxLIST_FORMAT_LEFT, 215);
    // The columns must exist first, since fill_list writes to column 1 and then measures both.
    fill_list();
    top->Add(list_, 1, wxEXPAND | wxALL, 4);
    show_ = new wxButton(this, kShowAttachCert, wx_text(text(Text::kShowCertAmp, ru)));
    // No row is selected yet; on_select enables the button once a suitable one is.
    show_->Disable();
    top->Add(show_, 0, wxALIGN_RIGHT | wxALL, 4);
    list_->Show(m.list_visible);
    show_->Show(m.list_visible);
    top->Add(new wxStaticText(this, wxID_ANY, wx_text(text(Text::kDetailedResults, ru))), 0,
             wxALL, 4);
    top->Add(read_only(this, kDetailsReport, m.report, true), 1, wxEXPAND | wxALL, 4);
    top->Add(new wxButton(this, kSaveReport, wx_text(text(Text::kSave, ru))), 0,
             wxALIGN_RIGHT | wxALL, 4);
    SetSizer(top);
    // Selecting and deselecting share one handler that asks the list for its current selection
    // instead of trusting the event, so clearing the selection also updates the button.
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, &DetailsPage::on_select, this);
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &DetailsPage::on_select, this);
    // Activating a row, by double-click or Enter, does the same as pressing the button.
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent &) { show_selected(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { show_selected(); }, kShowAttachCert);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { save(); }, kSaveReport);
  }

 private:
  void fill_list() {
    // With no attachments the columns keep their initial widths of 120 and 215, and no image list
    // is created.
    if (model_.rows.empty()) return;
    auto *images = new wxImageList(16, 16);
    images->Add(icon_bitmap(kIconCorrect, 16));
    images->Add(icon_bitmap(kIconFailed, 16));
    list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
    long index = 0;
    for (const AttachmentRow &row : model_.rows) {
      // Index 0 is the correct image and 1 the failed one, following the order in which they were
      // added; every icon but the correct one counts as failed.
      const long at = list_->InsertItem(index++, wx_text(row.status_text),
                                        row.icon == kIconCorrect ? 0 : 1);
      list_->SetItem(at, 1, wx_text(row.name));
    }
    constexpr int kIconSpace = 20;
    // Columns are never narrowed, so the total is at least 120 + 215 = 335 and the minimum list
    // width 359, unless the screen is narrower than 439 pixels.
    list_->SetMinSize(wxSize(list_width_for_columns(fit_list_columns(list_, kIconSpace)), 120));
  }

  // Gives -1 when no row is selected; callers pass that on to attachment_button_enabled, which has
  // to refuse it.
  long selected() const { return list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

  void on_select(wxListEvent &) {
    show_->Enable(attachment_button_enabled(model_, selected()) && cert_viewer_available());
  }

  void show_selected() {
    const long row = selected();
    // The check is repeated here because activating a row gets past the disabled button. It also
    // guards the index: a row of -1 cast to size_t would be far out of range.
    if (attachment_button_enabled(model_, row)) {
      view_certificate(context_, model_.rows[static_cast<size_t>(row)].cert);
    }
  }

  void save() {
    wxFileDialog dialog(this, wx_text(text(Text::kSaveTitle, russian_)), wxEmptyString,
                        "*.TXT",
                        wx_text(save_filter_for_wx(text(Text::kSaveFilter, russian_))),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // Cancelling the file dialog ends quietly, with nothing written and no message.
    if (dialog.ShowModal() != wxID_OK) return;
    wxString path = dialog.GetPath();
    // Only the part after the last slash is searched, so a dot in a folder name does not count:
    // "/home/a.b/report" becomes "/home/a.b/report.TXT", while "report.log" stays as typed.
    if (path.AfterLast('/').Find('.') == wxNOT_FOUND) path += ".TXT";  // default extension
    // The result is 0 on success and otherwise an errno value, which strerror turns into the
    // second line of the message.
    const int error = save_report(path.utf8_string(), model_.report);
    if (error != 0) {
      wxMessageBox(wx_text(text(Text::kSaveFailed, russian_)) + "\n" +
                       wxString::FromUTF8(std::strerror(error)),
                   wx_text(text(Text::kStatusError, russian_)), wxOK | wxICON_ERROR, this);
    }
  }

  // A copy by value, so the report and certificate pointers can be read by handlers at any time
  // while the page exists.
  DetailsPageModel model_;
  MHA_CTX *context_;
  bool russian_;
  wxListCtrl *list_ = nullptr;
  wxButton *show_ = nullptr;
};

class ResultSheet : public wxPropertySheetDialog {
 public:
  // The base is built in two steps: Create makes the window and its book, and only then can the
  // buttons and pages be added. LayoutDialog comes last because it sizes the sheet to fit the
  // pages. Each page has the book as its parent, which destroys it.
  ResultSheet(const ResultSheetModel &m, MHA_CTX *context, bool ru) {
    Create(nullptr, wxID_ANY, wx_text(m.caption));
    CreateButtons(wxOK | wxCANCEL);
    wxBookCtrlBase *book = GetBookCtrl();
    book->AddPage(new GeneralPage(book, m.general, context, ru), wx_text(text(Text::kGeneralTitle, ru)));
    book->AddPage(new DetailsPage(book, m.details, context, ru), wx_text(text(Text::kDetailsTitle, ru)));
    LayoutDialog();
    // OK is the default button and has the focus whichever page is shown.
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent &e) {
      // Changing the page can move the focus into the new page, so it is put back on OK each time.
      // Skip() lets the book's own handling of the event go on.
      focus_ok();
      e.Skip();
    });
    // Put off until the event loop runs, because focus set inside the constructor could be
    // overridden when the dialog is shown.
    CallAfter([this] { focus_ok(); });
  }

 private:
  void focus_ok() {
    // If no OK button is found the cast gives null and the focus is left alone.
    if (auto *ok = dynamic_cast<wxButton *>(FindWindow(wxID_OK))) {
      ok->SetDefault();
      ok->SetFocus();
    }
  }
};

}  // namespace

int show_result_sheet(const ResultSheetModel &model, MHA_CTX *context, bool russian) {
  ResultSheet sheet(model, context, russian);
  // The call returns only once the sheet is closed, so the context has to stay valid just until
  // then.
  return sheet.ShowModal() == wxID_OK ? 1 : 2;
}

}  // namespace tmrui
