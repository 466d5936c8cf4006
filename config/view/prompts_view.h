// Message boxes and the password prompt `CPass` as wx dialogs.
#pragma once
#include <wx/window.h>

#include "model/prompts.h"

namespace tmrconf {

class WxMessages : public Messages {
 public:
  explicit WxMessages(wxWindow *parent) : parent_(parent) {}
  void Show(const std::string &text, Icon icon) override;
  void ShowAlone(const std::string &text, const char *caption, Icon icon) override;
  bool AskYesNo(const std::string &text) override;
  // Lets a dialog that holds this object start with its opener as parent and then put itself in
  // its place.
  void set_parent(wxWindow *parent) { parent_ = parent; }

 private:
  // Not owned, and read anew for each box, so the window must be alive whenever Show or AskYesNo
  // is called.
  wxWindow *parent_;
};

class WxPasswordPrompt : public PasswordPrompt {
 public:
  explicit WxPasswordPrompt(wxWindow *parent) : parent_(parent) {}
  bool Ask(const char *caption, uint8_t digest[32]) override;

 private:
  wxWindow *parent_;
};

}  // namespace tmrconf
