// The time of the event log and the archive: the system clock, or a fixed source in tests.
#pragma once
#include <ctime>

namespace zv::log {

using NowSource = time_t (*)();

// Seconds since 1970 from the current source.
time_t now();

// Replaces the source (null restores the system clock). For tests that need a fixed date.
void set_now_source(NowSource source);

// The calendar time of t, UTC when gmt is set, else local time.
struct tm calendar(time_t t, bool gmt);

}  // namespace zv::log
