// The receipts dialog of a sent message.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <vector>

#include "model/texts.h"
#include "view/dialogs.h"
#include "view/list_columns.h"
#include "view/wx_text.h"

namespace tmrui {
namespace {

constexpr int kListId = 1035;
constexpr int kListWidth = 720;

// A modal, read-only view of a ReceiptsModel. The constructor copies every text into controls, so
// the model is not needed once it has returned.
class ReceiptsDialog : public wxDialog {
 public:
  ReceiptsDialog(const ReceiptsModel &m, bool ru)
      : wxDialog(nullptr, 1021, wx_text(text(Text::kAppName, ru)), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(new wxStaticBitmap(this, 1022, icon_bitmap(kIconReceipts, 32)), 0, wxALL, 4);
    auto *title = new wxStaticText(this, 1040, wx_text(text(Text::kReceiptsTitle, ru)));
    title->SetFont(title->GetFont().Bold());
    head->Add(title, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    top->Add(head);
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    add_count(grid, Text::kTotalRecipients, 1036, m.total, ru);
    add_count(grid, Text::kReceiptsReceived, 1037, m.received, ru);
    add_count(grid, Text::kSuccessReceipts, 1038, m.successes, ru);
    add_count(grid, Text::kErrorReceipts, 1039, m.errors, ru);
    top->Add(grid, 0, wxALL, 4);
    top->Add(new wxStaticText(this, wxID_ANY, wx_text(text(Text::kRecipientsList, ru))), 0, wxALL,
             4);
    // The list alone has proportion 1, so it takes the extra height when the user enlarges the
    // dialog.
    top->Add(build_list(m, ru), 1, wxEXPAND | wxALL, 4);
    top->Add(new wxStaticText(this, wxID_ANY, wx_text(text(Text::kPressOk, ru))), 0, wxALL, 4);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 4);
    SetSizerAndFit(top);
  }

 private:
  // Adds exactly two cells, label then value. The grid has two columns and fills row by row, so a
  // third cell here would shift every count after it.
  void add_count(wxFlexGridSizer *grid, Text label, int id, const std::string &value, bool ru) {
    grid->Add(new wxStaticText(this, wxID_ANY, wx_text(text(label, ru))), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(
        new wxTextCtrl(this, id, wx_text(value), wxDefaultPosition, wxDefaultSize, wxTE_READONLY));
  }

  wxListCtrl *build_list(const ReceiptsModel &m, bool ru) {
    auto *list = new wxListCtrl(this, kListId, wxDefaultPosition, wxSize(kListWidth, 180),
                                wxLC_REPORT | wxLC_SINGLE_SEL);
    auto *images = new wxImageList(16, 16);
    // The order of these three calls fixes the image indexes 0, 1 and 2 that the rows below choose
    // from.
    images->Add(icon_bitmap(kIconCorrect, 16));
    images->Add(icon_bitmap(kIconFailed, 16));
    images->Add(icon_bitmap(kIconNoReceipt, 16));
    // AssignImageList hands the images to the list, which deletes them; SetImageList would leave
    // that to this code.
    list->AssignImageList(images, wxIMAGE_LIST_SMALL);
    // The order here must match the column numbers in the SetItem calls below, with the
    // recipient's name as column 0. The loop also reads widths[0] to widths[5], so
    // receipt_column_widths has to give at least six entries.
    const Text titles[6] = {Text::kColRecipient, Text::kColSignTime,  Text::kColAddrType,
                            Text::kColAddress,   Text::kColRecipType, Text::kColResult};
    const std::vector<int> widths = receipt_column_widths(kListWidth);
    for (int i = 0; i < 6; ++i) {
      list->InsertColumn(i, wx_text(text(titles[i], ru)), wxLIST_FORMAT_LEFT, widths[i]);
    }
    long index = 0;
    for (const ReceiptRow &row : m.rows) {
      // Any icon other than the correct and failed ones is shown with the no-receipt image.
      const int image = row.icon == kIconCorrect ? 0 : row.icon == kIconFailed ? 1 : 2;
      // InsertItem returns the row's actual index, and the remaining cells are set through that
      // rather than through the counter.
      const long at = list->InsertItem(index++, wx_text(row.name), image);
      list->SetItem(at, 1, wx_text(row.sign_time));
      list->SetItem(at, 2, wx_text(row.address_type));
      list->SetItem(at, 3, wx_text(row.address));
      list->SetItem(at, 4, wx_text(row.recipient_type));
      list->SetItem(at, 5, wx_text(row.result));
    }
    constexpr int kIconSpace = 20;
    // The shares stay as the least widths; the list is as wide as its columns, so that none
    // is left out of sight to the right (within the screen; beyond it the list scrolls).
    const int total = fit_list_columns(list, kIconSpace);
    // On a 1920-pixel screen, columns totalling 900 give a list 924 wide, while a total of 600
    // gives 624 and is raised to 720. This minimum must be set before the constructor's
    // SetSizerAndFit, which sizes the dialog from it.
    list->SetMinSize(wxSize(std::max(kListWidth, list_width_for_columns(total)), 180));
    return list;
  }
};

}  // namespace

int show_receipts_dialog(const ReceiptsModel &model, bool russian) {
  ReceiptsDialog dialog(model, russian);
  // Only OK gives 1; Cancel, Escape and the close box give 2.
  return dialog.ShowModal() == wxID_OK ? 1 : 2;
}

}  // namespace tmrui
