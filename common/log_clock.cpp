/*
 * Time is read through one replaceable atomic source, with the system clock as fallback, and split
 * into calendar fields separately.
 */
#include "log_clock.h"

#include <atomic>

namespace zv::log {
namespace {
std::atomic<NowSource> g_source{nullptr};
}

time_t now() {
  // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
  NowSource s = g_source.load();
  return s != nullptr ? s() : ::time(nullptr);
}

void set_now_source(NowSource source) { g_source.store(source); }

struct tm calendar(time_t t, bool gmt) {
  struct tm out {};
  if (gmt)
    ::gmtime_r(&t, &out);
  else
    ::localtime_r(&t, &out);
  return out;
}

}  // namespace zv::log
