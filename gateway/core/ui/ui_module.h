// The user-interface module (TMRUI) is loaded when it is first needed rather than with the
// program: with its toolkit it is most of the memory of a run without a display (about
// 20 MB of 27). A run that names a display loads it at start, so that the module's
// message-box hook serves the whole run as before.
#pragma once
#include "tmrui.h"

namespace gw::ui {

// Loads the module now when DISPLAY or WAYLAND_DISPLAY is set and not empty.
void LoadAtStartIfDisplay();

// The module's dialogs, loading it on first use. When it cannot be loaded (an event-log
// entry says why) the answer is Cancel, or for ShowResult "without a dialog" (87).
int GetUserInput(HWND parent, DWORD flags, int *choice);
int ShowResult(HWND parent, MHA_CTX *context, const MHA_RESULT *result, DWORD flags);
int ShowNotificationStatus(HWND parent, const RecipTableCounts *counts, DWORD unused,
                           const RecipTableEntry *first);

}  // namespace gw::ui
