// Entry and exit lines of the four trace variants: text, level, the result read at exit time,
// the source line, and names written as data.
#include "func_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jlog_reader.h"

namespace {

// One traced function and the two lines expected from it. The enter line is formed from name,
// while exit holds the exit line in full.
struct Row {
  const char *what;
  uint32_t level;
  // Runs a function body with a trace object; the result is assigned after the object was
  // made, so the exit line must read it when it is written.
  std::function<void()> body;
  std::string name;
  std::string exit;
};

const std::vector<Row> &rows() {
  static const std::vector<Row> table = {
      {"plain", 1, [] { func_trace t("DRQ_Fetch", 1); }, "DRQ_Fetch", "Exit DRQ_Fetch"},
      {"line", 4,
       [] {
         // The line number is set after the object is made and appears only in the exit line.
         func_trace_line t("imap_select", 4);
         t.set_line(77);
       },
       "imap_select", "Exit imap_select. Line: 77"},
      {"ret zero", 1,
       [] {
         // The result starts as an error and becomes 0 later. A trace that copied it on entry
         // would print 0xE0640002. Because rc is declared before the trace object it is destroyed
         // after it, so the pointer is still valid when the exit line is written.
         uint32_t rc = 0xE0640002u;
         func_trace_ret t("ReloadParams(conffile)", 1, &rc);
         rc = 0;
       },
       "ReloadParams(conffile)", "Exit ReloadParams(conffile); ret value: 0x0"},
      {"ret code", 2,
       [] {
         uint32_t rc = 0;
         func_trace_ret t("mf2nf", 2, &rc);
         rc = 0x8007000Eu;
       },
       "mf2nf", "Exit mf2nf; ret value: 0x8007000E"},
      {"ret line early return", 1,
       [] {
         uint32_t rc = 0;
         func_trace_ret_line t("imap_login", 1, &rc);
         rc = 0xE0640002u;
         t.set_line(1483);
       },
       "imap_login", "Exit imap_login; ret value: 0xE0640002. Line: 1483"},
      {"ret line signed, widest values", 256,
       [] {
         int32_t rc = 0;
         // The line number can also be given on construction. The largest value must print as
         // 4294967295, and the signed -1 as 0xFFFFFFFF.
         func_trace_ret_line t("mpfolder::GetHierarchy", 256, &rc, 0xFFFFFFFFu);
         rc = -1;
       },
       "mpfolder::GetHierarchy", "Exit mpfolder::GetHierarchy; ret value: 0xFFFFFFFF. Line: 4294967295"},
  };
  return table;
}

TEST(FuncTrace, ExitLineOfEachVariantAtItsLevel) {
  // The mask holds the levels used in the table, so no row is filtered out.
  JlogFile log(1 | 2 | 4 | 256);
  for (const Row &row : rows()) {
    // All rows write to one log, so each looks just at the two lines added since this count.
    const size_t before = log.lines().size();
    row.body();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), before + 2) << row.what;
    EXPECT_EQ(lines[before], "Enter " + row.name) << row.what;
    EXPECT_EQ(lines[before + 1], row.exit) << row.what;
  }
}

TEST(FuncTrace, LevelOutsideTheMaskWritesNothing) {
  for (const Row &row : rows()) {
    // Each level bit except the row's own is on, so silence can come only from that one bit.
    JlogFile log(~row.level);
    row.body();
    EXPECT_TRUE(log.lines().empty()) << row.what;
  }
}

TEST(FuncTrace, NameIsDataAndCutTo1023Characters) {
  JlogFile log(1);
  { func_trace t("%s%n%x", 1); }
  // The inner braces end the object's life at once, which writes the exit line before the log is
  // read. Of 2000 characters 1023 are kept, and the words "Enter " and "Exit " are not counted in
  // that limit.
  const std::string long_name(2000, 'n');
  { func_trace t(long_name.c_str(), 1); }
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  // The percent signs come out unchanged, so the name must not be used as a format string.
  EXPECT_EQ(lines[0], "Enter %s%n%x");
  EXPECT_EQ(lines[1], "Exit %s%n%x");
  EXPECT_EQ(lines[2], "Enter " + std::string(1023, 'n'));
  EXPECT_EQ(lines[3], "Exit " + std::string(1023, 'n'));
}

TEST(FuncTrace, MissingResultReadsAsZero) {
  // A null result pointer is allowed: the exit line then shows 0x0.
  JlogFile log(1);
  { func_trace_ret t("no_result", 1, static_cast<const uint32_t *>(nullptr)); }
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Exit no_result; ret value: 0x0");
}

}  // namespace
