// Conversions between Unix time (64-bit seconds) and the Windows time records.
#include <ctime>

#include "zcom_base.h"

namespace {

constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01 UTC
constexpr uint64_t kTicksPerSecond = 10000000;
// FILETIME values the system converts to a calendar time are below 2^63 ticks.
constexpr int64_t kLastSecond =
    static_cast<int64_t>(0x7FFFFFFFFFFFFFFFull / kTicksPerSecond) - kEpochDelta;

}  // namespace

extern "C" {

ZV_EXPORT void UnixTimeToFileTime(int64_t seconds, FILETIME *time) {
  if (time == nullptr) return;
  uint64_t ticks = 0;  // before 1601 the record cannot hold the time: its start instead
  if (seconds >= -kEpochDelta) {
    if (seconds > kLastSecond) seconds = kLastSecond;
    ticks = static_cast<uint64_t>(seconds + kEpochDelta) * kTicksPerSecond;
  }
  time->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

ZV_EXPORT BOOL UnixTimeToSystemTime(int64_t seconds, SYSTEMTIME *time) {
  if (time == nullptr || seconds < -kEpochDelta || seconds > kLastSecond) return FALSE;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return FALSE;
  int year = tm.tm_year + 1900;
  if (year < 1601 || year > 30827) return FALSE;
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  time->wDay = static_cast<WORD>(tm.tm_mday);
  time->wHour = static_cast<WORD>(tm.tm_hour);
  time->wMinute = static_cast<WORD>(tm.tm_min);
  time->wSecond = static_cast<WORD>(tm.tm_sec);
  time->wMilliseconds = 0;
  return TRUE;
}

ZV_EXPORT int64_t FileTimeToUnixTime(const FILETIME *time) {
  if (time == nullptr) return 0;
  uint64_t ticks = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDelta;
}

}  // extern "C"
