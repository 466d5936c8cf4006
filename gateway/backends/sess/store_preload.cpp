// The accounts' stores loaded ahead (see store_preload.h).
#include "backends/sess/store_preload.h"

#include <malloc.h>

#include <cstdlib>
#include <system_error>

#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "zcom_base.h"

namespace {

// A thread's own malloc heap grows a page at a time, one mprotect call per page (the main
// heap grows by brk with a margin): loading 10,000 messages' records made thousands of calls
// and the load a third slower than on the main thread. Blocks below the mmap threshold,
// taken and given back at once, make the heap's first MiBs writable in a few calls; the
// freed pages are returned to the system and the heap keeps them writable.
constexpr size_t kHeapBlock = 120 * 1024;
constexpr int kHeapBlocks = 80;  // about 9 MiB: the records of some 20,000 messages

void ready_heap() {
  void *blocks[kHeapBlocks];
  for (void *&b : blocks) b = std::malloc(kHeapBlock);
  for (void *b : blocks) std::free(b);
}

void load_roots(const std::vector<std::string> &roots) {
  ready_heap();
  uint32_t failed = 0;
  for (const std::string &root : roots) failed += load_user_store(root);
  // What failed stays unloaded and is reported where it is used; this thread's stacks go
  // with it.
  if (failed != 0)
    jlvl(2, "store preload: %lu mailboxes left to load at use", static_cast<unsigned long>(failed));
  ZMSTACK_Clear(3);
  // What the load took only while it ran (files read, lines parsed) is free now, but its
  // pages stay in this thread's heap, which the rest of the run hardly uses (the mailboxes'
  // records stay there): given back to the system, they are not counted on top of what the
  // pass then takes from the main heap.
  malloc_trim(0);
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
