/*
 * Writes dialog texts and failure messages to the event log, each line marked with the TMRui
 * prefix.
 */
#include "headless.h"

#include "zcom_base.h"
#include "zcom_log.h"

namespace tmrui {

void log_headless(const char *what, const std::string &shown) {
  ZLOG_Event(nullptr, 0, ZI_INFO_TEXT, "TMRui %s (no display): %s", what, shown.c_str());
}

void log_failure(const char *what) { ZLOG_Event(nullptr, 2, ZE_FREE_TEXT, "TMRui: %s", what); }

}  // namespace tmrui
