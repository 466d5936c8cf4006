// The certificate manager's export. Without a display it logs what the manager would have
// shown (each store's e-mail certificates) and returns at once.
#include <mutex>

#include "capi/name_text.h"
#include "headless.h"
#include "model/cert_manager.h"
#include "tmrui.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "zcom_base.h"

namespace {

std::mutex g_manager_mutex;  // one manager window for the callers of other threads

}  // namespace

extern "C" {

ZV_EXPORT void *TMR_UIShowManager(void) {
  try {
    const tmrui::CertManagerModel model(GetLangID() == 1);
    if (!tmrui::ui_available()) {
      tmrui::log_headless("TMR_UIShowManager", zv::capi::utf8_to_ansi(model.describe()));
      return nullptr;
    }
    // The start report's button calls in on the UI thread, where the window opens at once.
    std::unique_lock<std::mutex> lock(g_manager_mutex, std::defer_lock);
    if (!tmrui::on_ui_thread()) lock.lock();
    tmrui::run_on_ui([&] { return tmrui::show_cert_manager(model); });
  } catch (...) {
    tmrui::log_failure("TMR_UIShowManager exception catched");
  }
  return nullptr;
}

}  // extern "C"
