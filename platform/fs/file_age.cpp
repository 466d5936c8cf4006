/*
 * Turns timespecs into 64-bit nanosecond counts and takes the settling limit from the realtime
 * clock, which counts from the epoch.
 */
#include "fs/file_age.h"

#include <ctime>

namespace zv {

namespace {

constexpr int64_t kRacyNs = 2'000'000'000;

}  // namespace

int64_t time_ns(const struct timespec &t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t settled_before_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return time_ns(t) - kRacyNs;
}

}  // namespace zv
