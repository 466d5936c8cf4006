// The message-box hook of the common module, served by wx message boxes.
#ifndef TMRUI_MESSAGE_BOX_HOOK_H
#define TMRUI_MESSAGE_BOX_HOOK_H

namespace tmrui {

// Installs the hook when a display is named (done when the module is loaded). Without a
// display the common module's stderr default stays.
void install_message_box_hook();

}  // namespace tmrui

#endif
