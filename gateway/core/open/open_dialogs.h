// What the opening shows to the person, and the rule that nothing waits for a person while a
// lock is held: the crypto-context lock is never held here, and the show-results pass lets
// go of its folder lock for the time of a dialog (IMAP clients keep working on the folder).
#pragma once
#include <atomic>

#include "core/open/openctx.h"
#include "tmrui.h"
#include "zcom_base.h"

namespace open_ui {

using ShowResultFn = int (*)(HWND owner, MHA_CTX *context, const MHA_RESULT *result, DWORD flags);
using PrintErrorFn = ResultCode (*)(HWND owner, int flags);

// The result sheet (TMR_UIShowResult) and the error-text box (RXPrintError); a test puts its
// own answers in place.
extern std::atomic<ShowResultFn> show_result;
extern std::atomic<PrintErrorFn> print_error;

// Lets go of the opening's folder lock (when the pass holds one) until the end of the scope,
// then takes it again and notes in the context whether the message's side file is gone.
class folder_unlocked {
 public:
  explicit folder_unlocked(openctx &ctx);
  ~folder_unlocked();
  folder_unlocked(const folder_unlocked &) = delete;
  folder_unlocked &operator=(const folder_unlocked &) = delete;

 private:
  openctx &ctx_;
};

}  // namespace open_ui
