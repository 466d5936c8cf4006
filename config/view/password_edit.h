// A password edit that keeps the typed text out of wx strings. A wxTextCtrl hands every
// change to its handlers as a wxString of the whole text and returns its value as another,
// and those copies are freed without being wiped. This control takes the typed characters
// one key at a time into a fixed windows-1251 buffer of its own, draws only bullets, and
// wipes the buffer when it is cleared or destroyed.
#pragma once
#include <wx/control.h>

#include <cstddef>
#include <functional>

namespace tmrconf {

class PasswordEdit : public wxControl {
 public:
  static constexpr size_t kCapacity = 128;

  // limit: the characters it takes (at most kCapacity - 1).
  PasswordEdit(wxWindow *parent, wxWindowID id, size_t limit);
  ~PasswordEdit() override;

  // The typed text in windows-1251 and its length; valid until Clear.
  const char *data() const { return text_; }
  size_t length() const { return length_; }
  // Wipes the text.
  void Clear();

  // Called when a typed character is refused because windows-1251 lacks it.
  std::function<void()> on_refused;

  bool AcceptsFocus() const override { return true; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnChar(wxKeyEvent &event);
  void OnPaint(wxPaintEvent &);
  void OnFocus(wxFocusEvent &event);
  void ActivateDefault();

  char text_[kCapacity] = {};
  size_t length_ = 0;
  size_t limit_;
};

}  // namespace tmrconf
