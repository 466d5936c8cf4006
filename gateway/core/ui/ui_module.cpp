/*
 * Looks up the dialog functions of a shared library at run time and forwards calls to them. The
 * three wrappers go through module(), which runs load() once per process and hands back the table
 * of function pointers; a pointer that stayed null turns its call into a fixed answer.
 * LoadAtStartIfDisplay merely moves that one load to an earlier moment.
 */
#include "core/ui/ui_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "jlog/jlog.h"
#include "zcom_base.h"

namespace gw::ui {

namespace {

constexpr char kLibrary[] = "libtmrui.so";  // found through the program's run path

struct entries {
  decltype(&::GetUserInput) get_user_input = nullptr;
  decltype(&::TMR_UIShowResult) show_result = nullptr;
  decltype(&::TMR_UIShowNotificationStatus) show_notification_status = nullptr;
};

std::once_flag g_once;
entries g_entries;

void load() {
  // Never closed: the module's hooks and threads live as long as the process.
  void *handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its text when read, so the one result is kept for both the test and the log
    // line.
    const char *why = ::dlerror();
    jlvl(1, "User-interface module not loaded: %s", why ? why : "");
    ZMSTACK_Write(1, ZE_FREE_TEXT, "The user-interface module could not be loaded");
    return;
  }
  // Filled as a local and copied whole. A name dlsym does not find leaves just its own pointer
  // null, so the other dialogs still work.
  entries e;
  e.get_user_input = reinterpret_cast<decltype(e.get_user_input)>(::dlsym(handle, "GetUserInput"));
  e.show_result = reinterpret_cast<decltype(e.show_result)>(::dlsym(handle, "TMR_UIShowResult"));
  e.show_notification_status = reinterpret_cast<decltype(e.show_notification_status)>(
      ::dlsym(handle, "TMR_UIShowNotificationStatus"));
  g_entries = e;
}

const entries &module() {
  // Concurrent first callers wait here until load() has returned, so the table needs no lock
  // afterwards. A failed load also counts as done: it is not tried again.
  std::call_once(g_once, load);
  return g_entries;
}

bool display_named() {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

void LoadAtStartIfDisplay() {
  if (display_named()) module();
}

int GetUserInput(HWND parent, DWORD flags, int *choice) {
  const auto fn = module().get_user_input;
  return fn ? fn(parent, flags, choice) : 1;
}

int ShowResult(HWND parent, MHA_CTX *context, const MHA_RESULT *result, DWORD flags) {
  const auto fn = module().show_result;
  return fn ? fn(parent, context, result, flags) : TMRUI_INVALID_PARAMETER;
}

int ShowNotificationStatus(HWND parent, const RecipTableCounts *counts, DWORD unused,
                           const RecipTableEntry *first) {
  const auto fn = module().show_notification_status;
  return fn ? fn(parent, counts, unused, first) : TMRUI_IDCANCEL;
}

}  // namespace gw::ui
