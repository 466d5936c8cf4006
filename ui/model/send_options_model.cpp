/*
 * Turns a flag word into the starting states of two check boxes and those states into encode
 * flags; the headless answer chains both steps, and the notice's text and icon come from flags of
 * their own.
 */
#include "model/send_options_model.h"

#include "model/texts.h"
#include "tmrsmime.h"

namespace tmrui {

SendOptionsModel send_options_from_flags(DWORD flags) {
  SendOptionsModel m;
  m.signed_checked = (flags & (kAskSigned | kForceSigned)) != 0;
  m.signed_enabled = (flags & kForceSigned) == 0;
  m.encrypted_checked = (flags & (kAskEncrypted | kForceEncrypted)) != 0;
  m.encrypted_enabled = (flags & kForceEncrypted) == 0;
  return m;
}

int send_options_choice(bool signed_checked, bool encrypted_checked) {
  return (signed_checked ? MHD_SIGNED_DATA : 0) | (encrypted_checked ? MHD_ENCRYPTED_DATA : 0);
}

int send_options_headless_choice(DWORD flags) {
  const SendOptionsModel m = send_options_from_flags(flags);
  return send_options_choice(m.signed_checked, m.encrypted_checked);
}

NotifyBoxModel notify_box_from_flags(DWORD flags, bool russian) {
  NotifyBoxModel m;
  // The low two bits pick one of four neighbouring entries, 0x10 the second set of texts: 0x12
  // gives kind 2, text 13 and icon 1017.
  const int kind = static_cast<int>(flags & 3);
  const int base = (flags & 0x10) != 0 ? 11 : 1;
  const char *found = resource_text(base + kind, russian);
  m.caption = text(Text::kSecureSystem, russian);
  m.text = found != nullptr ? found : "";
  m.icon = 1015 + kind;
  return m;
}

}  // namespace tmrui
