/*
 * Gives the time in seconds, or the value pinned by set_test_clock until that is set to 0.
 */
#include <atomic>
#include <ctime>

#include "smime_clock.h"

namespace smime {
namespace {
std::atomic<int64_t> pinned{0};
}

int64_t now_seconds() {
  int64_t p = pinned.load(std::memory_order_relaxed);
  return p != 0 ? p : int64_t(std::time(nullptr));
}

void set_test_clock(int64_t seconds) { pinned.store(seconds, std::memory_order_relaxed); }

}  // namespace smime
