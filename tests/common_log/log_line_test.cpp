// File names, the number search and the csv line, without files.
#include <gtest/gtest.h>

#include <ctime>

#include "log_line.h"

using namespace zv::log;

namespace {
// Checks the building blocks of the log as plain functions, by tables of input and expected
// result: the file name for a period, the number read back from such a name, the quoting of a
// field and the layout of a whole line. A fixed UTC time keeps the expected dates the same on any
// machine.
struct tm march_5_2024() {
  time_t t = 1709642096;  // 5 March 2024 12:34:56 UTC
  struct tm out {};
  gmtime_r(&t, &out);
  return out;
}
}  // namespace

TEST(LogLine, FileNameForEachPeriod) {
  // The number n matters only for period 1: with 12 it gives tmrdrq12#.csv. An unknown period such
  // as 7 gets the plain name, like 0.
  struct Case {
    uint32_t period;
    uint32_t n;
    const char *name;
  } cases[] = {{3, 1, "/l/tmrdrq202403.csv"}, {4, 1, "/l/tmrdrq20240305.csv"},
               {2, 1, "/l/tmrdrq2024.csv"},   {0, 1, "/l/tmrdrq.csv"},
               {7, 1, "/l/tmrdrq.csv"},       {1, 1, "/l/tmrdrq1#.csv"},
               {1, 12, "/l/tmrdrq12#.csv"}};
  for (const auto &c : cases)
    EXPECT_EQ(log_file_name("/l/tmrdrq", c.period, march_5_2024(), c.n), c.name) << c.period;
}

TEST(LogLine, NumberSearchTakesOnlyPlainNumbers) {
  struct Case {
    // What follows the prefix in a file name. 9999999999 does not fit into 32 bits and must be
    // ignored, not wrapped to some smaller number.
    const char *rest;
    int number;  // -1: ignored
  } cases[] = {{"1#.csv", 1},   {"12#.csv", 12}, {"01#.csv", -1}, {"0#.csv", -1},
               {"#.csv", -1},   {"3.csv", -1},   {"3#.txt", -1},  {"3#x.csv", -1},
               {"a3#.csv", -1}, {"9999999999#.csv", -1}};
  for (const auto &c : cases) {
    auto n = log_file_number(c.rest);
    if (c.number < 0)
      EXPECT_FALSE(n) << c.rest;
    else
      EXPECT_EQ(n.value_or(0), static_cast<uint32_t>(c.number)) << c.rest;
  }
}

TEST(LogLine, CsvFieldQuotesOnlyWhenNeeded) {
  // A comma calls for quotes only while it is the delimiter; line breaks and quotes always do, and
  // inner quotes are doubled. An empty field stays bare.
  struct Case {
    const char *text;
    char delimiter;
    const char *field;
  } cases[] = {{"plain text", ',', "plain text"},
               {"a, b", ',', "\"a, b\""},
               {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
               {"two\nlines", ',', "\"two\nlines\""},
               {"cr\r", ',', "\"cr\r\""},
               {"a, b", '\t', "a, b"},
               {"a\tb", '\t', "\"a\tb\""},
               {"", ',', ""}};
  for (const auto &c : cases) EXPECT_EQ(csv_field(c.text, c.delimiter), c.field) << c.text;
}

TEST(LogLine, LineLayout) {
  EXPECT_EQ(log_line(march_5_2024(), ',', "host1", "tmrdrq", severity_word(2, false), 0xE0640002,
                     "Error 0x2 in function fopen. Calling function: main."),
            "05.03.2024,12:34:56,host1,tmrdrq,Error,0xE0640002,"
            "Error 0x2 in function fopen. Calling function: main.\n");
  // An empty module still keeps its column, hence the two semicolons in a row.
  EXPECT_EQ(log_line(march_5_2024(), ';', "h", "", severity_word(0, false), 0x20640005, "x"),
            "05.03.2024;12:34:56;h;;Info;0x20640005;x\n");
  // Code in upper-case hexadecimal without leading zeros.
  EXPECT_EQ(log_line(march_5_2024(), ',', "h", "m", severity_word(1, false), 0x5, "t"),
            "05.03.2024,12:34:56,h,m,Warning,0x5,t\n");
}

TEST(LogLine, SeverityWords) {
  EXPECT_STREQ(severity_word(0, false), "Info");
  EXPECT_STREQ(severity_word(1, false), "Warning");
  EXPECT_STREQ(severity_word(2, false), "Error");
  // Severities 2 and 3 share one word. The flag selects the Russian words, which are windows-1251
  // bytes.
  EXPECT_STREQ(severity_word(3, false), "Error");
  EXPECT_STREQ(severity_word(3, true), "\xCE\xF8\xE8\xE1\xEA\xE0");  // Ошибка
  EXPECT_STREQ(severity_word(0, true), "\xC8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xFF");
}
