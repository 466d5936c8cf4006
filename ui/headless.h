// What a dialog would have shown, written to the event log when there is no display.
#ifndef TMRUI_HEADLESS_H
#define TMRUI_HEADLESS_H

#include <string>

namespace tmrui {

void log_headless(const char *what, const std::string &shown);
// An event-log line of a failure inside the module (exception, refused input).
void log_failure(const char *what);

}  // namespace tmrui

#endif
