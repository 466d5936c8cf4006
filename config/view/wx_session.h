// The toolkit for the module's dialogs: the host's when it runs one, else started once on the
// calling thread and kept for the life of the process.
#pragma once

namespace tmrconf {

// True when a display is named (DISPLAY or WAYLAND_DISPLAY not empty).
bool DisplayNamed();
// True when dialogs can be shown on this thread now.
bool EnsureWx();

}  // namespace tmrconf
