// File times as nanoseconds, and when a time stamp can be trusted to tell a change: a file
// changed within the clock granularity of some file systems may change again without a new
// time stamp, so a copy of it is kept only once it has aged past that.
#pragma once
#include <sys/stat.h>

#include <cstdint>

namespace zv {

// A file time (st_mtim, st_ctim) in nanoseconds since the epoch.
int64_t time_ns(const struct timespec &t);

// The moment, in nanoseconds since the epoch, before which a file time has aged past coarse
// file-system clocks (two seconds before now): a file whose times are both earlier shows its
// next change in them.
int64_t settled_before_ns();

}  // namespace zv
