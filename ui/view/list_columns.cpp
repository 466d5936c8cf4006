/*
 * Measures a list's texts in its own font to set column widths, then turns their sum into a list
 * width. The total from fit_list_columns is the input of list_width_for_columns. For example,
 * columns totalling 700 pixels give 724, and a 1024-pixel screen caps any list at 944.
 */
#include "view/list_columns.h"

#include <wx/gdicmn.h>
#include <wx/listctrl.h>

#include <algorithm>

namespace tmrui {

int fit_list_columns(wxListCtrl *list, int icon_space) {
  constexpr int kPadding = 16;
  int total = 0;
  for (int col = 0; col < list->GetColumnCount(); ++col) {
    wxListItem head;
    head.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(col, head);
    int width =
        std::max(list->GetColumnWidth(col), list->GetTextExtent(head.GetText()).x + kPadding);
    for (long row = 0; row < list->GetItemCount(); ++row) {
      const int cell = list->GetTextExtent(list->GetItemText(row, col)).x + kPadding;
      // A 70-pixel text needs 70 + 16 + 20 = 106 pixels in the first column with icon_space 20,
      // but 86 in others.
      width = std::max(width, col == 0 ? cell + icon_space : cell);
    }
    list->SetColumnWidth(col, width);
    total += width;
  }
  return total;
}

int list_width_for_columns(int total) {
  constexpr int kFrame = 24;         // border and the vertical scroll bar
  constexpr int kScreenMargin = 80;  // the window's own frame and some desktop
  return std::min(total + kFrame, wxGetDisplaySize().x - kScreenMargin);
}

}  // namespace tmrui
