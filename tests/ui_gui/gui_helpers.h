// Helpers of the GUI tests: windows looked up by id on the UI thread, button presses, and
// screenshots under <build>/ui_gui_shots/.
#pragma once
#include <sys/stat.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "ui_thread.h"

namespace guitest {

inline const std::string &shots_folder() {
  static const std::string folder = std::string(ZV_BINARY_DIR) + "/ui_gui_shots";
  return folder;
}

// The shown window with this id (modal or not); null when there is none. UI thread only.
inline wxDialog *find_window(int id) {
  for (wxWindow *w : wxTopLevelWindows) {
    auto *d = dynamic_cast<wxDialog *>(w);
    if (d != nullptr && d->GetId() == id && d->IsShown() && !d->IsBeingDeleted()) return d;
  }
  return nullptr;
}

// Waits until the window is up and painted; false after 10 seconds.
inline bool wait_for_window(int id) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 100; ++i) {
    if (tmrui::run_on_ui([id] { return find_window(id) != nullptr ? 1 : 0; }) == 1) {
      std::this_thread::sleep_for(700ms);
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A PNG of the window's own pixels; 1 when written. UI thread only.
inline int screenshot(wxWindow *d, const std::string &name) {
  if (d == nullptr) return 0;
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  ::mkdir(shots_folder().c_str(), 0755);
  const wxSize size = d->GetSize();
  wxBitmap shot(size.x, size.y);
  {
    wxWindowDC window(d);
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &window, 0, 0);
  }
  return shot.SaveFile(shots_folder() + "/" + name + ".png", wxBITMAP_TYPE_PNG) ? 1 : 0;
}

// Presses a button of the window with this id by posting its command event; 1 when posted.
// UI thread only.
inline int press_in(int window_id, int button_id) {
  wxDialog *d = find_window(window_id);
  wxWindow *button = d != nullptr ? d->FindWindow(button_id) : nullptr;
  if (button == nullptr) return 0;
  wxCommandEvent click(wxEVT_BUTTON, button_id);
  click.SetEventObject(button);
  wxPostEvent(button, click);
  return 1;
}

// The headers of the list's columns that are narrower than their header or widest cell
// ("|"-separated), and "beyond" when the columns reach past the list's visible width.
// UI thread only.
inline std::string cut_columns(wxListCtrl *list) {
  if (list == nullptr) return "<no list>";
  std::string cut;
  int total = 0;
  for (int col = 0; col < list->GetColumnCount(); ++col) {
    wxListItem head;
    head.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(col, head);
    int need = list->GetTextExtent(head.GetText()).x;
    for (long row = 0; row < list->GetItemCount(); ++row)
      need = std::max(need, list->GetTextExtent(list->GetItemText(row, col)).x);
    if (list->GetColumnWidth(col) < need) cut += head.GetText().utf8_string() + "|";
    total += list->GetColumnWidth(col);
  }
  if (total > list->GetClientSize().x) cut += "beyond";
  return cut;
}

}  // namespace guitest
