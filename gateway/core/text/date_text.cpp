// IMAP date-time texts. The written text carries the UTC fields and the zone "-0000"; a text
// is read back with its zone's hours and minutes, so a time survives the round trip exactly
// whatever the local zone, its daylight saving or its history.
#include <cstdio>
#include <ctime>

#include "core/text/date_text.h"
#include "jlog/jlog.h"

namespace {

constexpr const char *k_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1 to 10 decimal digits that fit in 32 bits; false otherwise.
bool read_number(std::string_view text, uint32_t &value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// The text from pos up to the first of the separators; pos moves past that separator.
bool take_field(std::string_view text, size_t &pos, std::string_view separators,
                std::string_view &field) {
  const size_t end = text.find_first_of(separators, pos);
  if (end == std::string_view::npos) return false;
  field = text.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

int month_index(std::string_view name) {
  for (int i = 0; i < 12; ++i)
    if (name == k_months[i]) return i;
  return -1;
}

// The fields of an IMAP date-time text, already range-checked.
struct date_fields {
  struct tm tm {};
  int zone_sign = 1;
  int64_t zone_seconds = 0;
};

bool parse_date_fields(std::string_view text, date_fields &out) {
  size_t pos = text.find_first_of("0123456789");
  if (pos == std::string_view::npos) return false;
  std::string_view day, month, year, hours, minutes, seconds;
  if (!take_field(text, pos, " -", day) || !take_field(text, pos, " -", month) ||
      !take_field(text, pos, " ", year) || !take_field(text, pos, ":", hours) ||
      !take_field(text, pos, ":", minutes) || !take_field(text, pos, " ", seconds))
    return false;
  uint32_t d, y, h, mi, s;
  const int mo = month_index(month);
  if (mo < 0 || !read_number(day, d) || !read_number(year, y) || !read_number(hours, h) ||
      !read_number(minutes, mi) || !read_number(seconds, s))
    return false;
  if (d < 1 || d > 31 || y > 9999 || h > 23 || mi > 59 || s > 60) return false;
  const std::string_view zone = text.substr(pos);  // sign and four digits
  uint32_t zh, zm;
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') ||
      !read_number(zone.substr(1, 2), zh) || !read_number(zone.substr(3, 2), zm) || zm > 59)
    return false;
  out.tm.tm_mday = static_cast<int>(d);
  out.tm.tm_mon = mo;
  out.tm.tm_year = static_cast<int>(y) - 1900;
  out.tm.tm_hour = static_cast<int>(h);
  out.tm.tm_min = static_cast<int>(mi);
  out.tm.tm_sec = static_cast<int>(s);
  out.zone_sign = zone[0] == '+' ? 1 : -1;
  out.zone_seconds = static_cast<int64_t>(zh) * 3600 + static_cast<int64_t>(zm) * 60;
  return true;
}

}  // namespace

std::string imap_date_string(int64_t time) {
  struct tm tm {};
  time_t t = static_cast<time_t>(time);
  if (gmtime_r(&t, &tm) == nullptr) {
    t = 0;  // beyond the calendar's range: the epoch rather than an empty text
    gmtime_r(&t, &tm);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%2d-%s-%d %02d:%02d:%02d -0000", tm.tm_mday,
                k_months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string imap_date_now() { return imap_date_string(static_cast<int64_t>(std::time(nullptr))); }

int64_t time_t_from_string(std::string_view text) {
  const std::string copy(text);
  jlog("time_t_from_string(%s)", copy.c_str());
  date_fields f;
  if (!parse_date_fields(text, f)) return -1;
  const int64_t fields_utc = static_cast<int64_t>(timegm(&f.tm));
  char fields[64];
  std::snprintf(fields, sizeof fields, "%04d-%02d-%02d %02d:%02d:%02d", f.tm.tm_year + 1900,
                f.tm.tm_mon + 1, f.tm.tm_mday, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec);
  jlvl(4, "dt: %s, timezone: %ld", fields, static_cast<long>(f.zone_sign * f.zone_seconds / 3600));
  return fields_utc - f.zone_sign * f.zone_seconds;
}

int64_t adjust_local_time(int64_t time) {
  struct tm tm {};
  const time_t t = static_cast<time_t>(time);
  if (localtime_r(&t, &tm) == nullptr) return time;
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &tm);
  jlvl(4, "loc: %s, diff: %ld", text, static_cast<long>(tm.tm_gmtoff));
  return time + tm.tm_gmtoff;
}
