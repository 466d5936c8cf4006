/*
 * Turns key presses into single bytes in text_ and paints a bullet for each. OnChar is the only
 * place that adds or removes characters, while Clear and the destructor wipe the whole buffer.
 * length_ stays at or below limit_, which is at most kCapacity - 1, so the text is followed by a
 * zero byte. Painting uses length_ alone and does not read the characters.
 */
#include "view/password_edit.h"

#include <string.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/strconv.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>

namespace tmrconf {
namespace {

// One character in windows-1251; false when that code page lacks it. No wxString is made.
bool ToCp1251(wchar_t c, char *out) {
  // The converter is built once, on first use. With a source length of 1 no terminator is added,
  // so success gives exactly one byte; a failed conversion gives another count.
  static wxCSConv conv("windows-1251");
  char bytes[4] = {};
  const wchar_t one[1] = {c};
  const size_t n = conv.FromWChar(bytes, sizeof bytes, one, 1);
  if (n != 1 || bytes[0] == '\0') return false;
  *out = bytes[0];
  return true;
}

}  // namespace

// The limit is cut to leave room for the final zero: with a capacity of 128, a limit of 200
// becomes 127.
PasswordEdit::PasswordEdit(wxWindow *parent, wxWindowID id, size_t limit)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize,
                wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      limit_(limit < kCapacity ? limit : kCapacity - 1) {
  // wx no longer erases the background with this style, so OnPaint must fill the whole area
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_CHAR, &PasswordEdit::OnChar, this);
  Bind(wxEVT_PAINT, &PasswordEdit::OnPaint, this);
  Bind(wxEVT_SET_FOCUS, &PasswordEdit::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &PasswordEdit::OnFocus, this);
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent &event) {
    event.Skip();
    SetFocus();
  });
}

// A plain memset just before the object dies may be dropped by the optimiser; explicit_bzero is
// not.
PasswordEdit::~PasswordEdit() { explicit_bzero(text_, sizeof text_); }

void PasswordEdit::Clear() {
  explicit_bzero(text_, sizeof text_);
  length_ = 0;
  Refresh();
}

wxSize PasswordEdit::DoGetBestSize() const { return wxSize(220, GetCharHeight() + 12); }

void PasswordEdit::OnChar(wxKeyEvent &event) {
  const wxChar c = event.GetUnicodeKey();
  if (c == WXK_NONE || c == WXK_TAB || c == WXK_ESCAPE) {
    event.Skip();  // navigation, Esc and keys without a character are the dialog's
    return;
  }
  if (c == WXK_RETURN) {
    ActivateDefault();
  } else if (c == WXK_BACK) {
    // The removed byte is overwritten at once, so nothing deleted stays behind in the buffer.
    if (length_ > 0) text_[--length_] = '\0';
  } else if (c >= 0x20 && c != WXK_DELETE) {
    char byte = 0;
    // Cyrillic U+0410, for example, becomes the one byte 0xC0. A refused character leaves the text
    // unchanged, and so does one typed when the buffer is full, which only beeps.
    if (!ToCp1251(wchar_t(c), &byte)) {
      if (on_refused) on_refused();
    } else if (length_ < limit_) {
      text_[length_++] = byte;
    } else {
      wxBell();
    }
  }
  Refresh();
}

// Enter presses the dialog's default button, as it does in an edit.
void PasswordEdit::ActivateDefault() {
  auto *top = dynamic_cast<wxTopLevelWindow *>(wxGetTopLevelParent(this));
  wxWindow *button = top != nullptr ? top->GetDefaultItem() : nullptr;
  if (button == nullptr || !button->IsEnabled()) return;
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  // The click is queued, not run here, so the button's handler, which may clear this edit and end
  // the dialog, starts after OnChar has finished.
  button->GetEventHandler()->AddPendingEvent(click);
}

void PasswordEdit::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  const wxRect all(GetClientSize());
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  wxRendererNative::Get().DrawTextCtrl(this, dc, all, HasFocus() ? int(wxCONTROL_FOCUSED) : 0);
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  // As many bullets as fit, the last ones when the text is longer (an edit scrolls to its end).
  const int bullet = std::max(1, dc.GetTextExtent(wxString(wxUniChar(0x25CF))).x);
  // With a width of 220 and bullets 10 wide, (220 - 14) / 10 gives 20, so 25 characters show 20
  // bullets. The minimum of 1 above prevents a division by zero.
  const size_t fit = size_t(std::max(0, all.width - 14) / bullet);
  const wxString bullets(wxUniChar(0x25CF), std::min(length_, fit));
  const int y = (all.height - dc.GetCharHeight()) / 2;
  wxDCClipper clip(dc, wxRect(all).Deflate(2));
  dc.DrawText(bullets, 6, y);
  if (HasFocus()) {
    // The caret is a plain line after the last bullet; it cannot be moved, as typing and Backspace
    // work at the end only.
    const int x = 6 + dc.GetTextExtent(bullets).x + 1;
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)));
    dc.DrawLine(x, y, x, y + dc.GetCharHeight());
  }
}

void PasswordEdit::OnFocus(wxFocusEvent &event) {
  event.Skip();
  // The caret and the focus frame depend on HasFocus, so both gaining and losing focus need a
  // repaint.
  Refresh();
}

}  // namespace tmrconf
