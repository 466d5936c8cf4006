// Report-list columns sized to what they show.
#ifndef TMRUI_VIEW_LIST_COLUMNS_H
#define TMRUI_VIEW_LIST_COLUMNS_H

class wxListCtrl;

namespace tmrui {

// Widens each column to its header's and its widest cell's text (the first column's cells
// also carry an icon when icon_space > 0); a column already wider stays as it is. Call after
// the rows are in. The columns' total width.
int fit_list_columns(wxListCtrl *list, int icon_space);
// The least width of a list that shows columns of this total width (frame and scroll bar
// included), at most the screen's width less a margin.
int list_width_for_columns(int total);

}  // namespace tmrui

#endif
