// The initialisation windows' exports. Without a display they log what they would have shown:
// the start report answers OK, the modeless window cannot be created (null).
#include <mutex>
#include <set>
#include <string>

#include "headless.h"
#include "model/init_model.h"
#include "tmrui.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "zcom_base.h"

namespace {

bool russian() { return GetLangID() == 1; }

// The modeless windows handed out and not yet closed: a handle not in the set is ignored.
std::mutex g_windows_mutex;
std::set<void *> g_windows;

}  // namespace

extern "C" {

ZV_EXPORT int TMR_UIShowInit(HWND, const char *title, const char *description, int32_t state) {
  if (state == 0) return TMRUI_IDOK;
  try {
    const tmrui::InitModel model = tmrui::build_init_model(title, description, state, russian());
    if (!tmrui::ui_available()) {
      tmrui::log_headless("TMR_UIShowInit", tmrui::describe_init(model));
      return TMRUI_IDOK;
    }
    return tmrui::run_on_ui([&] { return tmrui::show_init_dialog(model); });
  } catch (...) {
    tmrui::log_failure("TMR_UIShowInit() exception catched");
    return TMRUI_IDOK;
  }
}

ZV_EXPORT void *TMR_UIShowUnmodalInit(HWND, const char *title, const char *description,
                                      const char *prompt) {
  try {
    const tmrui::UnmodalInitModel model =
        tmrui::build_unmodal_init_model(title, description, prompt, russian());
    if (!tmrui::ui_available()) {
      tmrui::log_headless("TMR_UIShowUnmodalInit", tmrui::describe_unmodal_init(model));
      return nullptr;
    }
    void *window = nullptr;
    tmrui::run_on_ui([&] {
      window = tmrui::open_unmodal_init(model);
      return 0;
    });
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    g_windows.insert(window);
    return window;
  } catch (...) {
    tmrui::log_failure("TMR_UIShowUnmodalInit() exception catched");
    return nullptr;
  }
}

ZV_EXPORT void TMR_UIDeleteUnmodalInit(void *window) {
  if (window == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    if (g_windows.erase(window) == 0) return;
  }
  try {
    tmrui::run_on_ui([&] {
      tmrui::close_unmodal_init(static_cast<wxDialog *>(window));
      return 0;
    });
  } catch (...) {
    tmrui::log_failure("TMR_UIDeleteUnmodalInit() exception catched");
  }
}

}  // extern "C"
