// The one thread that owns wx. Callers on other threads hand it work and wait for the answer;
// the thread takes no locks of its callers.
#ifndef TMRUI_UI_THREAD_H
#define TMRUI_UI_THREAD_H

#include <functional>

namespace tmrui {

// True when a display is named (DISPLAY or WAYLAND_DISPLAY not empty).
bool display_named();
// True when the UI thread runs; starts it on first use when a display is named. False without
// a display or when the toolkit fails to start (then it is not tried again).
bool ui_available();
// Runs work on the UI thread and returns its answer (at once when already there). Only after
// ui_available() said true. An exception of work is passed back to the caller.
int run_on_ui(const std::function<int()> &work);
bool on_ui_thread();
// Ends the UI thread's loop (module unload).
void stop_ui();

}  // namespace tmrui

#endif
