// The initialisation windows: the modal start report and the modeless "insert the key"
// window.
#include <wx/artprov.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "tmrui.h"
#include "view/dialogs.h"
#include "view/wx_text.h"

namespace tmrui {
namespace {

constexpr int kPicture = 1050;
constexpr int kTitle = 1003;
constexpr int kDescription = 1004;
constexpr int kIcon = 1016;

// The picture: dark blue, or dark red after a failed start.
wxBitmap picture(bool error) {
  // The same 64 by 64 square serves both windows; only the colour tells a failed start from a good
  // one.
  wxBitmap bitmap(64, 64);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(error ? wxColour(0x80, 0, 0) : wxColour(0, 0, 0x80)));
  dc.Clear();
  return bitmap;
}

wxStaticText *bold_title(wxWindow *parent, const std::string &title) {
  auto *label = new wxStaticText(parent, kTitle, wx_text(title));
  label->SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_SWISS).Bold()));
  return label;
}

// Picture on the left, title and description on the right.
wxSizer *head(wxWindow *parent, const std::string &title, const std::string &description,
              bool error) {
  // The controls become children of parent, which destroys them; the returned sizer belongs to
  // nobody until the caller adds it to its own top sizer.
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(parent, kPicture, picture(error)), 0, wxALL, 8);
  auto *texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(bold_title(parent, title), 0, wxBOTTOM, 6);
  auto *text = new wxStaticText(parent, kDescription, wx_text(description));
  // Wrapping at 420 pixels has to come before the caller fits the window, or one long description
  // line would set the window's width.
  text->Wrap(420);
  texts->Add(text);
  row->Add(texts, 1, wxALL, 8);
  return row;
}

class InitDialog : public wxDialog {
 public:
  explicit InitDialog(const InitModel &m) : wxDialog(nullptr, 1001, wx_text(m.caption)) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(head(this, m.title, m.description, m.error));
    auto *status = new wxBoxSizer(wxHORIZONTAL);
    const wxArtID art = m.error ? wxART_ERROR : wxART_INFORMATION;
    status->Add(
        new wxStaticBitmap(this, kIcon, wxArtProvider::GetBitmap(art, wxART_OTHER, wxSize(32, 32))),
        0, wxALL, 8);
    auto *status_text = new wxStaticText(this, 1005, wx_text(m.status));
    status_text->Wrap(420);
    status->Add(status_text, 1, wxALIGN_CENTER_VERTICAL | wxALL, 8);
    top->Add(status);
    auto *prompt = new wxStaticText(this, 1034, wx_text(m.prompt));
    prompt->Wrap(500);
    top->Add(prompt, 0, wxALL, 8);
    top->Add(buttons(m), 0, wxALIGN_RIGHT | wxALL, 8);
    // Fitting comes last because it computes the size from the wrapped texts and the button row
    // already in the sizer.
    SetSizerAndFit(top);
  }

 private:
  wxSizer *buttons(const InitModel &m) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *manager = new wxButton(this, kInitManagerButton, wx_text(m.manager_label));
    auto *ok = new wxButton(this, wxID_OK);
    row->Add(manager, 0, wxRIGHT, 8);
    row->Add(ok);
    // Cancel exists for Escape and the close box but is not shown.
    auto *cancel = new wxButton(this, wxID_CANCEL);
    // It is not added to the row either, so it takes up no space beside OK.
    cancel->Hide();
    // The click bubbles up from the button to the dialog. The handler neither skips the event nor
    // ends the modal loop, so the report stays open behind the manager.
    Bind(wxEVT_BUTTON, [](wxCommandEvent &) { TMR_UIShowManager(); }, kInitManagerButton);
    // Whichever button is the default answers Enter: the manager button opens the manager and
    // keeps the report open, while OK closes it.
    if (m.manager_default) {
      manager->SetDefault();
      manager->SetFocus();
    } else {
      ok->SetDefault();
    }
    return row;
  }
};

class UnmodalInitWindow : public wxDialog {
 public:
  explicit UnmodalInitWindow(const UnmodalInitModel &m)
      : wxDialog(nullptr, 1038, wx_text(m.caption)) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(head(this, m.title, m.description, false));
    top->Add(new wxStaticText(this, 1005, wx_text(m.prompt)), 0, wxALL, 8);
    SetSizerAndFit(top);
  }
};

}  // namespace

int show_init_dialog(const InitModel &model) {
  InitDialog dialog(model);
  // Only Cancel, which Escape and the close box also trigger, gives 2; every other way of ending
  // gives 1.
  return dialog.ShowModal() == wxID_CANCEL ? 2 : 1;
}

// The window lives on the heap because it outlasts this call; the caller keeps the pointer and
// ends it with close_unmodal_init. Update() after Show() paints what is pending at once instead of
// waiting for the event loop.
wxDialog *open_unmodal_init(const UnmodalInitModel &model) {
  auto *window = new UnmodalInitWindow(model);
  window->Show();
  window->Update();
  return window;
}

// Destroy() rather than delete lets wx put off freeing a top-level window until its pending events
// are handled. The pointer must not be null or used afterwards.
void close_unmodal_init(wxDialog *window) { window->Destroy(); }

}  // namespace tmrui
