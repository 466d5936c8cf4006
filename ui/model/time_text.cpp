// Formats of the user's language: Russian "17 декабря 2026 г." / "17.12.2026" / "9:05:07",
// English "Thursday, December 17, 2026" / "12/17/2026" / "9:05:07 AM".
#include "model/time_text.h"

#include <cstdio>

#include "model/texts.h"
#include "zcom_base.h"

namespace tmrui {
namespace {

const char *const kMonthsEn[12] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December"};
// Sunday comes first because wDayOfWeek counts from 0 for Sunday.
const char *const kDaysEn[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

std::string date_text(const SYSTEMTIME &st, bool long_form, bool russian) {
  char buffer[96];
  if (long_form && russian) {
    // "г." (year)
    std::snprintf(buffer, sizeof buffer, "%u %s %u \xE3.", st.wDay, month_genitive_ru(st.wMonth),
                  st.wYear);
  } else if (long_form) {
    // wMonth counts from 1 and the table from 0, so adding 11 modulo 12 steps back by one: 1 gives
    // 0 (January), 12 gives 11 (December). The modulo also keeps a stray 0 inside the table.
    std::snprintf(buffer, sizeof buffer, "%s, %s %u, %u", kDaysEn[st.wDayOfWeek % 7],
                  kMonthsEn[(st.wMonth + 11) % 12], st.wDay, st.wYear);
  } else if (russian) {
    std::snprintf(buffer, sizeof buffer, "%02u.%02u.%u", st.wDay, st.wMonth, st.wYear);
  } else {
    std::snprintf(buffer, sizeof buffer, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
  }
  return buffer;
}

std::string clock_text(const SYSTEMTIME &st, bool russian) {
  char buffer[32];
  if (russian) {
    std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
  } else {
    // The 12-hour clock has no hour 0: 0 becomes 12 AM, 12 stays 12 PM and 15 becomes 3 PM.
    const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u %s", hour12, st.wMinute, st.wSecond,
                  st.wHour < 12 ? "AM" : "PM");
  }
  return buffer;
}

}  // namespace

int format_file_time(const FILETIME &time, unsigned flags, bool russian, std::string *out) {
  const unsigned wanted = flags & (kFormatTime | kFormatShortDate | kFormatLongDate);
  if (wanted == 0 || out == nullptr) return -1;
  // A FILETIME is two 32-bit halves. The high one is widened before the shift, as shifting a
  // 32-bit value by 32 is undefined.
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Beyond year 30827 the calendar record cannot hold the time.
  if (ticks > 0x7FFFFFFFFFFFFFFFull) return -1;
  SYSTEMTIME st{};
  if (!UnixTimeToSystemTime(FileTimeToUnixTime(&time), &st)) return -1;
  std::string text;
  if (wanted & (kFormatShortDate | kFormatLongDate)) {
    // With both date flags set, the long-form argument is true, which is how the long date wins.
    text = date_text(st, (wanted & kFormatLongDate) != 0, russian);
  }
  if (wanted & kFormatTime) {
    // The blank goes in only after a date, so a time asked for alone has no leading blank.
    if (!text.empty()) text += ' ';
    text += clock_text(st, russian);
  }
  *out = text;
  return 0;
}

std::string tmr_format_time(int64_t unix_seconds, unsigned flags, bool russian) {
  // 0 stands for "no time", so the first second of 1970 itself is also shown as empty.
  if (unix_seconds == 0) return std::string();
  FILETIME time{};
  UnixTimeToFileTime(unix_seconds, &time);
  std::string text;
  // Leaving here on failure keeps a lone " GMT" from being shown.
  if (format_file_time(time, flags, russian, &text) != 0) return std::string();
  return text + " GMT";
}

}  // namespace tmrui
