// IMAP date texts under several time zones (the zone database, daylight saving, zones whose
// offset changed since 1970).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "core/text/date_text.h"
#include "jlog/jlog.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char *zone) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

const char *const k_zones[] = {"Europe/Moscow", "America/New_York", "Pacific/Kiritimati", "UTC"};

TEST(DateText, WrittenTextIsUtcInEveryZone) {
  const struct {
    int64_t time;
    const char *text;
  } cases[] = {
      {1700000000, "14-Nov-2023 22:13:20 -0000"},
      {1720000000, " 3-Jul-2024 09:46:40 -0000"},   // New York in daylight saving
      {1288483200, "31-Oct-2010 00:00:00 -0000"},   // Moscow still had summer time then
      {0, " 1-Jan-1970 00:00:00 -0000"},
      {43200, " 1-Jan-1970 12:00:00 -0000"},
      {4102444800, " 1-Jan-2100 00:00:00 -0000"},  // beyond 32-bit times
      {-86400, "31-Dec-1969 00:00:00 -0000"},
  };
  for (const char *zone : k_zones) {
    ZoneGuard tz(zone);
    for (const auto &c : cases) EXPECT_EQ(imap_date_string(c.time), c.text) << zone;
  }
}

TEST(DateText, ReadingBackGivesTheSameTimeInEveryZone) {
  const unsigned mask = get_jlvl();
  set_jlvl(0);  // half a million reads need no debug log
  for (const char *zone : k_zones) {
    ZoneGuard tz(zone);
    // Every 7 hours and 13 minutes from 1970 to 2040: crosses every change of offset.
    for (int64_t t = 1; t < 2208988800; t += 7 * 3600 + 13 * 60 + 17)
      ASSERT_EQ(time_t_from_string(imap_date_string(t)), t) << zone << " " << imap_date_string(t);
  }
  set_jlvl(mask);
}

TEST(DateText, ZonesOfReadTexts) {
  ZoneGuard tz("America/New_York");
  const int64_t utc = time_t_from_string("14-Nov-2023 22:13:20 -0000");
  EXPECT_EQ(utc, 1700000000);
  EXPECT_EQ(time_t_from_string("14-Nov-2023 22:13:20 +0000"), utc);
  EXPECT_EQ(time_t_from_string("14-Nov-2023 22:13:20 +0300"), utc - 3 * 3600);
  EXPECT_EQ(time_t_from_string("14-Nov-2023 22:13:20 +0330"), utc - 3 * 3600 - 1800);
  EXPECT_EQ(time_t_from_string("14-Nov-2023 22:13:20 -0700"), utc + 7 * 3600);
  EXPECT_EQ(time_t_from_string("\" 5-Nov-2023 01:02:03 +0100"), 1699142523);
  EXPECT_EQ(time_t_from_string(" 5 Nov 2023 01:02:03 +0100"), 1699142523);
}

TEST(DateText, TextsThatAreNoDate) {
  for (const char *text : {
           "",
           "no digits",
           "14-nov-2023 22:13:20 -0000",    // month is case-sensitive
           "14-Nov-2023 22:13:20 -00000",   // zone of five digits
           "14-Nov-2023 22:13:20 -000",     // zone of three digits
           "14-Nov-2023 22:13:20 *0000",    // not a sign
           "14-Nov-2023 22:13:20 +03x0",    // not digits
           "14-Nov-2023 22:13:20 +0390",    // minutes of the zone out of range
           "14-Nov-2023 22:13:20",          // no zone
           "14-Nov-2023 22:13 -0000",       // no seconds
           "14-Nov-2023",                   // no time
           "14Nov-2023 22:13:20 -0000",     // day not followed by a separator
           "32-Nov-2023 22:13:20 -0000",    // day out of range
           "0-Nov-2023 22:13:20 -0000",     // day out of range
           "14-Nov-2023 24:13:20 -0000",    // hour out of range
           "14-Nov-2023 22:60:20 -0000",    // minute out of range
           "14-Nov-2023 :13:20 -0000",      // empty hours
           "14-Nov-99999999999 22:13:20 -0000",  // year longer than 10 digits
           "14-Nov-2023 22:13:20 -0000 ",   // trailing text
       })
    EXPECT_EQ(time_t_from_string(text), -1) << text;
}

TEST(DateText, LocalShiftFollowsTheZoneDatabase) {
  const struct {
    const char *zone;
    int64_t time;
    int64_t offset;
  } cases[] = {
      {"Europe/Moscow", 1700000000, 3 * 3600},
      {"Europe/Moscow", 1280000000, 4 * 3600},   // July 2010, summer time
      {"Europe/Moscow", 1400000000, 4 * 3600},   // May 2014, permanent +4
      {"America/New_York", 1700000000, -5 * 3600},
      {"America/New_York", 1720000000, -4 * 3600},  // daylight saving
      {"Pacific/Kiritimati", 1700000000, 14 * 3600},
      {"Pacific/Kiritimati", 315532800, -10 * 3600},  // 1980, before the date line moved
      {"UTC", 1700000000, 0},
  };
  for (const auto &c : cases) {
    ZoneGuard tz(c.zone);
    EXPECT_EQ(adjust_local_time(c.time), c.time + c.offset) << c.zone << " " << c.time;
  }
}

TEST(DateText, NowIsTheCurrentTime) {
  ZoneGuard tz("Pacific/Kiritimati");
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = time_t_from_string(imap_date_now());
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
