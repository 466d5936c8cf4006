// The send-options question and the send notice: initial boxes from the flags, the choice
// on OK, and the notice's text and icon.
#ifndef TMRUI_MODEL_SEND_OPTIONS_MODEL_H
#define TMRUI_MODEL_SEND_OPTIONS_MODEL_H

#include <string>

#include "zwintypes.h"

namespace tmrui {

constexpr DWORD kAskSigned = 0x8;
constexpr DWORD kForceSigned = 0x10;
constexpr DWORD kAskEncrypted = 0x1;
constexpr DWORD kForceEncrypted = 0x2;

struct SendOptionsModel {
  bool signed_checked = false;
  bool signed_enabled = true;
  bool encrypted_checked = false;
  bool encrypted_enabled = true;
};

SendOptionsModel send_options_from_flags(DWORD flags);
// The encode flags for the boxes' states: MHD_SIGNED_DATA and/or MHD_ENCRYPTED_DATA.
int send_options_choice(bool signed_checked, bool encrypted_checked);
// The answer without a display: the options as configured, never weaker.
int send_options_headless_choice(DWORD flags);

struct NotifyBoxModel {
  std::string caption;
  std::string text;
  int icon = 0;  // 1015 plain, 1016 encrypted, 1017 signed, 1018 signed and encrypted
};
NotifyBoxModel notify_box_from_flags(DWORD flags, bool russian);

}  // namespace tmrui

#endif
