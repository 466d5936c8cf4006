// The wx panels of the settings pages. A panel copies values between its controls and its
// page model; a change by the person marks the dialog modified.
#pragma once
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "model/page_base.h"

namespace tmrconf {

class PageView : public wxPanel {
 public:
  PageView(wxWindow *parent, CRXDlgCommon &page);
  virtual void FromModel() = 0;
  virtual void ToModel() = 0;
  CRXDlgCommon &page() { return page_; }

 protected:
  void Changed(wxEvent &event);
  CRXDlgCommon &page_;
  bool filling_ = false;  // set while FromModel writes the controls
};

// The panel of a page: the root page's own, the table controls for the others.
PageView *MakePageView(wxWindow *parent, CRXDlgCommon &page);

// `BrowseForFolder`: the folder chooser for the edit's text; a picked folder replaces it.
wxString BrowseForFolder(wxTextCtrl *edit, wxWindow *owner);

// `BrowseForFile`: the file-open dialog with this title and filter (pairs of "text|pattern"
// joined by "|"), starting in folder when it is not empty; the chosen path, empty when the
// person cancelled.
wxString BrowseForFile(const char *title, const char *filter, const wxString &folder,
                       wxWindow *owner);

}  // namespace tmrconf
