/*
 * Holds the replaceable dialog entry points and the scope guard that releases the opening's folder
 * lock and retakes it.
 */
#include "core/open/open_dialogs.h"

#include "core/ui/ui_module.h"
#include "fs/file_ops.h"

namespace open_ui {

std::atomic<ShowResultFn> show_result{&gw::ui::ShowResult};
std::atomic<PrintErrorFn> print_error{&RXPrintError};

folder_unlocked::folder_unlocked(openctx &ctx) : ctx_(ctx) {
  if (ctx_.folder_lock) ctx_.folder_lock->unlock();
}

folder_unlocked::~folder_unlocked() {
  if (!ctx_.folder_lock) return;
  ctx_.folder_lock->lock();
  struct ::stat st;
  // Looked up only once the lock is held again, so the answer reflects what other threads did to
  // the folder meanwhile.
  if (ctx_.record && !zv::stat_path(ctx_.record->fname(), st)) ctx_.message_gone = true;
}

}  // namespace open_ui
