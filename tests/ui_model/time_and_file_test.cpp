// Time texts and the saved report file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "model/report_file.h"
#include "model/time_text.h"
#include "zcom_base.h"

namespace {

// Lets the tests state their moments in Unix seconds.
FILETIME file_time(int64_t unix_seconds) {
  FILETIME t{};
  UnixTimeToFileTime(unix_seconds, &t);
  return t;
}

TEST(FormatFileTime, FlagsAndLanguages) {
  // The base is 11:00 UTC on 17 December, so 13:05:07 more lands just after midnight. That hour
  // shows the difference between the English "12:05:07 AM" and the Russian "0:05:07".
  const FILETIME t = file_time(1797505200 + 13 * 3600 + 5 * 60 + 7);  // 2026-12-18 00:05:07
  // 0x1 asks for the time, 0x2 for the short date and 0x4 for the long one. With 0x6 the long date
  // wins over the short.
  struct Case {
    unsigned flags;
    bool ru;
    const char *text;
  } cases[] = {{0x1, false, "12:05:07 AM"},
               {0x2, false, "12/18/2026"},
               {0x3, false, "12/18/2026 12:05:07 AM"},
               {0x4, false, "Friday, December 18, 2026"},
               {0x6, false, "Friday, December 18, 2026"},
               {0x5, true, "18 \xE4\xE5\xEA\xE0\xE1\xF0\xFF 2026 \xE3. 0:05:07"},  // 18 декабря 2026 г.
               {0x3, true, "18.12.2026 0:05:07"}};
  for (const Case &c : cases) {
    std::string text = "unchanged";
    ASSERT_EQ(tmrui::format_file_time(t, c.flags, c.ru, &text), 0) << c.flags;
    EXPECT_EQ(text, c.text) << c.flags;
  }
  // Both calls below fail, one for a flag without a format and one for a time out of range, and
  // neither may touch the output string.
  std::string text = "unchanged";
  EXPECT_EQ(tmrui::format_file_time(t, 0x8, false, &text), -1);
  FILETIME beyond{0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(tmrui::format_file_time(beyond, 0x3, false, &text), -1);
  EXPECT_EQ(text, "unchanged");
}

TEST(TmrFormatTime, ZeroIsEmptyAndLateTimesStayRight) {
  // Zero means no time at all, so it must not come out as a date in 1970.
  EXPECT_EQ(tmrui::tmr_format_time(0, 0x5, false), "");
  // 2038-01-19 03:14:08, one second past the 32-bit limit.
  EXPECT_EQ(tmrui::tmr_format_time(2147483648LL, 0x3, false), "1/19/2038 3:14:08 AM GMT");
  EXPECT_EQ(tmrui::tmr_format_time(32503680000LL, 0x3, true), "01.01.3000 0:00:00 GMT");
}

class ReportFile : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side from writing the same file.
  std::string path_ = std::string(ZV_BINARY_DIR) + "/ui_model_report_" +
                      std::to_string(::getpid()) + ".txt";
  void TearDown() override { ::unlink(path_.c_str()); }
  // Returns an empty string also when the file cannot be opened, so callers first assert that the
  // save succeeded.
  std::string read_back() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ReportFile, WritesExactlyTheReportAndTruncates) {
  const std::string report("line 1\r\n\xD5\xFD\xF8 00 ff\r\n", 18);
  {
    // The old content is 100 bytes, longer than the report, so a save that did not truncate would
    // leave a tail of z. The inner block closes the stream before the save begins.
    std::ofstream old(path_, std::ios::binary);
    old << std::string(100, 'z');
  }
  ASSERT_EQ(tmrui::save_report(path_, report), 0);
  EXPECT_EQ(read_back(), report);
  ASSERT_EQ(tmrui::save_report(path_, ""), 0);
  EXPECT_EQ(read_back(), "");
}

TEST_F(ReportFile, MissingFolderGivesTheError) {
  // The result is the errno value itself, not -1.
  EXPECT_EQ(tmrui::save_report(std::string(ZV_BINARY_DIR) + "/no-such-dir/r.txt", "x"), ENOENT);
}

TEST(SaveFilter, TrailingBarsRemoved) {
  EXPECT_EQ(tmrui::save_filter_for_wx("A (*.TXT)|*.TXT|B (*.*)|*.*||"), "A (*.TXT)|*.TXT|B (*.*)|*.*");
}

}  // namespace
