// Message boxes of every module become wx message boxes once a display is there. The hook is
// installed when the module is loaded and a display is named; when the toolkit cannot start
// it puts the common module's stderr default back and passes the box on to it.
#include <mutex>

#include "message_box_hook.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "zcom_base.h"

namespace tmrui {
namespace {

std::mutex g_box_mutex;  // one box at a time

int wx_message_box(HWND owner, const char *text, const char *caption, unsigned type) {
  if (!ui_available()) {
    ZCOM_SetMessageBoxHook(nullptr);
    return ZCOM_MessageBox(owner, text, caption, type);
  }
  if (on_ui_thread()) return show_message_box(text, caption, type);
  std::lock_guard<std::mutex> lock(g_box_mutex);
  try {
    return run_on_ui([&] { return show_message_box(text, caption, type); });
  } catch (...) {
    return ZCOM_IDOK;
  }
}

__attribute__((constructor)) void install_at_load() { install_message_box_hook(); }

__attribute__((destructor)) void remove_hook() {
  ZCOM_SetMessageBoxHook(nullptr);
  stop_ui();
}

}  // namespace

void install_message_box_hook() {
  if (display_named()) ZCOM_SetMessageBoxHook(&wx_message_box);
}

}  // namespace tmrui
