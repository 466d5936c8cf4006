// The module's C exports. Each builds its model on the caller's thread, then either shows the
// window on the UI thread (one window at a time) or, without a display, logs what it would
// have shown and gives the headless answer at once.
#include <mutex>
#include <string>

#include "headless.h"
#include "model/receipts_model.h"
#include "model/result_model.h"
#include "model/send_options_model.h"
#include "tmrui.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "zcom_base.h"

namespace {

std::mutex g_dialog_mutex;

bool russian() { return GetLangID() == 1; }

// Runs a window on the UI thread; 'failed' is the answer after an exception.
int run_dialog(const char *what, int failed, const std::function<int()> &show) {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  try {
    return tmrui::run_on_ui(show);
  } catch (...) {
    tmrui::log_failure((std::string(what) + "() exception catched").c_str());
    return failed;
  }
}

}  // namespace

extern "C" {

ZV_EXPORT int TMR_UIShowResult(HWND, MHA_CTX *context, const MHA_RESULT *result, DWORD) {
  if (result == nullptr || context == nullptr) return TMRUI_INVALID_PARAMETER;
  try {
    const bool ru = russian();
    const tmrui::ResultSheetModel model = tmrui::build_result_model(*result, ru);
    if (!tmrui::ui_available()) {
      tmrui::log_headless("TMR_UIShowResult", tmrui::describe_result(model, ru));
      return TMRUI_INVALID_PARAMETER;
    }
    return run_dialog("TMR_UIShowResult", TMRUI_IDCANCEL,
                      [&] { return tmrui::show_result_sheet(model, context, ru); });
  } catch (...) {
    tmrui::log_failure("TMR_UIShowResult() exception catched");
    return TMRUI_IDCANCEL;
  }
}

// The third argument is the number of bytes of the entry buffer: every entry is read within it.
ZV_EXPORT int TMR_UIShowNotificationStatus(HWND, const RecipTableCounts *counts, DWORD size,
                                           const RecipTableEntry *first) {
  try {
    const bool ru = russian();
    tmrui::ReceiptsModel model;
    if (tmrui::parse_receipts(counts, first, size, ru, &model) != tmrui::ReceiptsParse::kOk) {
      tmrui::log_failure("TMR_UIShowNotificationStatus: damaged receipt table refused");
      return TMRUI_IDCANCEL;
    }
    if (!tmrui::ui_available()) {
      tmrui::log_headless("TMR_UIShowNotificationStatus", tmrui::describe_receipts(model, ru));
      return TMRUI_IDOK;
    }
    return run_dialog("TMR_UIShowNotificationStatus", TMRUI_IDCANCEL,
                      [&] { return tmrui::show_receipts_dialog(model, ru); });
  } catch (...) {
    tmrui::log_failure("TMR_UIShowNotificationStatus");
    return TMRUI_IDCANCEL;
  }
}

ZV_EXPORT int GetUserInput(HWND, DWORD flags, int *choice) {
  if (choice == nullptr) return 1;
  try {
    const bool ru = russian();
    if (!tmrui::ui_available()) {
      *choice = tmrui::send_options_headless_choice(flags);
      tmrui::log_headless("GetUserInput", "flags " + std::to_string(flags) + ", choice " +
                                              std::to_string(*choice));
      return 0;
    }
    int picked = 0;
    const int answer = run_dialog("GetUserInput", 1,
                                  [&] { return tmrui::show_send_options(flags, ru, &picked); });
    if (answer == 0) *choice = picked;
    return answer;
  } catch (...) {
    tmrui::log_failure("GetUserInput() exception catched");
    return 1;
  }
}

ZV_EXPORT int TMR_UISendNotifyBox(HWND owner, DWORD flags) {
  try {
    const tmrui::NotifyBoxModel model = tmrui::notify_box_from_flags(flags, russian());
    if (!tmrui::ui_available()) {
      // The common module's default box: stderr and the event log, answered OK.
      ZCOM_SetMessageBoxHook(nullptr);
      return ZCOM_MessageBox(owner, model.text.c_str(), model.caption.c_str(),
                             ZCOM_MB_ICONINFORMATION);
    }
    return run_dialog("TMR_UISendNotifyBox", TMRUI_IDCANCEL,
                      [&] { return tmrui::show_notify_box(model); });
  } catch (...) {
    tmrui::log_failure("TMR_UISendNotifyBox() exception catched");
    return TMRUI_IDCANCEL;
  }
}

}  // extern "C"
