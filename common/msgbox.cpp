// Message boxes go through one hook: the dialogs module installs its own when a display is
// there; until then, and without one, the text goes to stderr and nobody is waited for.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "zcom_base.h"

namespace {

int stderr_message_box(HWND, const char *text, const char *caption, unsigned) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  std::fprintf(stderr, "%s: %s%s", caption != nullptr ? caption : "", text,
               n > 0 && text[n - 1] == '\n' ? "" : "\n");
  std::fflush(stderr);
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
