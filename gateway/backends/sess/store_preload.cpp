// The accounts' stores loaded ahead (see store_preload.h).
#include "backends/sess/store_preload.h"

#include <system_error>

#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "zcom_base.h"

namespace {

void load_roots(const std::vector<std::string> &roots) {
  uint32_t failed = 0;
  for (const std::string &root : roots) failed += load_user_store(root);
  // What failed stays unloaded and is reported where it is used; this thread's stacks go
  // with it.
  if (failed != 0)
    jlvl(2, "store preload: %lu mailboxes left to load at use", static_cast<unsigned long>(failed));
  ZMSTACK_Clear(3);
}

}  // namespace

store_preload::store_preload(std::vector<std::string> roots) {
  if (roots.empty()) return;
  try {
    loader_ = std::thread(load_roots, std::move(roots));
  } catch (const std::system_error &) {
    jlvl(2, "store preload: no thread, mailboxes load at use");
  }
}

void store_preload::join() {
  if (loader_.joinable()) loader_.join();
}
