// The archive writer: month and day folders, never overwriting, plain names only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common_log/log_test_util.h"
#include "zcom_log.h"

using zvtest::read_all;
using zvtest::TempFolder;

// Writes small archives into a temporary folder under a fixed clock and checks the resulting path,
// content and file mode, then checks that bad arguments are refused. Grouping 3 gives a month
// folder such as 202403, and 4 a day folder such as 20240305. A taken name gets ~1, ~2 and so on
// before its last dot, or at the end when it has none.
TEST(ArchWrite, SameNameTwiceGetsATilde) {
  zvtest::FixedClock clock;
  ASSERT_EQ(ZLOG_SetLogParam("/tmp/unused", 0, 0, 0, nullptr, "m", 1, 0, 1, ','), 0u);
  TempFolder dir;
  struct Case {
    const char *name;
    int grouping;
    const char *first, *second;
  } cases[] = {
      {"report.txt", 3, "/202403/report.txt", "/202403/report~1.txt"},
      {"noext", 3, "/202403/noext", "/202403/noext~1"},
      {"a.b.sig", 4, "/20240305/a.b.sig", "/20240305/a.b~1.sig"},
  };
  for (const auto &c : cases) {
    char out[260];
    ASSERT_EQ(ZARCH_WriteToArchive(dir.path().c_str(), c.name, "one", 3, c.grouping, out), 0u);
    EXPECT_EQ(std::string(out), dir.path() + c.first);
    // The folder is now passed with a trailing slash, which must not show up as a double slash in
    // the returned path.
    ASSERT_EQ(ZARCH_WriteToArchive((dir.path() + "/").c_str(), c.name, "two", 3, c.grouping, out),
              0u);
    EXPECT_EQ(std::string(out), dir.path() + c.second);
    // The first file is read again after the second write to prove that it was not overwritten.
    EXPECT_EQ(read_all(dir.path() + c.first), "one");
    EXPECT_EQ(read_all(dir.path() + c.second), "two");
  }
  char out[260];
  // Empty content still creates a file, and the third use of the name moves on to ~2.
  ASSERT_EQ(ZARCH_WriteToArchive(dir.path().c_str(), "report.txt", "", 0, 3, out), 0u);
  EXPECT_EQ(std::string(out), dir.path() + "/202403/report~2.txt");
  struct stat st;
  ASSERT_EQ(stat(out, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ArchWrite, RefusedArguments) {
  TempFolder dir;
  char out[260] = "untouched";
  struct Case {
    const char *folder, *name;
    int grouping;
    uint32_t code;
  } cases[] = {
      {"", "a", 3, ZE_ARCH_BAD_FOLDER},
      {nullptr, "a", 3, ZE_ARCH_BAD_FOLDER},
      {dir.path().c_str(), "", 3, ZE_ARCH_BAD_NAME},
      {dir.path().c_str(), "../escape", 3, ZE_ARCH_BAD_NAME},
      {dir.path().c_str(), "..", 3, ZE_ARCH_BAD_NAME},
      {dir.path().c_str(), "a\nb", 3, ZE_ARCH_BAD_NAME},
      {dir.path().c_str(), "a", 2, ZE_ARCH_BAD_GROUPING},
      {"/nonexistent-archive", "a", 3, 0x80070003u},  // the archive folder must exist
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZARCH_WriteToArchive(c.folder, c.name, "x", 1, c.grouping, out), c.code)
        << (c.name ? c.name : "");
  }
  // One buffer serves all the refused calls, so a single check at the end shows that none of them
  // wrote a path.
  EXPECT_STREQ(out, "untouched");
  ZMSTACK_Clear(3);
}
