// Message boxes go through one hook: the dialogs module installs its own when a display is
// there; until then, and without one, the text goes to stderr and nobody is waited for.
#include <atomic>
#include <cstdio>
#include <cstring>

#include <string>

#include "fs/path_text.h"
#include "zcom_base.h"
#include "zcom_log.h"

namespace {

// The severity of a box by its icon, for the event-log line.
int box_severity(unsigned type) {
  switch (type & 0xF0u) {
    case ZCOM_MB_ICONERROR: return 2;
    case ZCOM_MB_ICONWARNING: return 1;
    default: return 0;
  }
}

// Without a display a box is a line on stderr (windows-1251 text shown as UTF-8) and a line in
// the event log when the process has loaded its log parameters.
int stderr_message_box(HWND, const char *text, const char *caption, unsigned type) {
  if (text == nullptr) text = "";
  const std::string shown = zv::path_to_fs(text), title = zv::path_to_fs(caption ? caption : "");
  std::fprintf(stderr, "%s: %s%s", title.c_str(), shown.c_str(),
               !shown.empty() && shown.back() == '\n' ? "" : "\n");
  std::fflush(stderr);
  const int severity = box_severity(type);
  ZLOG_Event(nullptr, severity, severity >= 2 ? ZE_FREE_TEXT : ZI_INFO_TEXT, "%s", text);
  return ZCOM_IDOK;
}

std::atomic<ZCOM_MessageBoxHook> g_message_box_hook{&stderr_message_box};

}  // namespace

extern "C" {

ZV_EXPORT void ZCOM_SetMessageBoxHook(ZCOM_MessageBoxHook hook) {
  g_message_box_hook.store(hook != nullptr ? hook : &stderr_message_box);
}

ZV_EXPORT int ZCOM_MessageBox(HWND owner, const char *text, const char *caption, unsigned type) {
  return g_message_box_hook.load()(owner, text, caption, type);
}

}  // extern "C"
