/*
 * Checks that gw::exe_folder cuts a program path after its last slash, gives "./" for a bare name
 * and refuses a path too long for the buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/startup.h"

namespace {

TEST(ExeFolder, KeepsTheFolderWithItsSeparator) {
  struct Case {
    const char *path;
    const char *folder;
  };
  const Case cases[] = {
      {"/opt/gw/tmrdrq", "/opt/gw/"},
      {"/tmrdrq", "/"},
      {"tmrdrq", "./"},
      {"gw/bin/tmrdrq", "gw/bin/"},
  };
  for (const auto &c : cases) {
    char out[260];
    ASSERT_EQ(gw::exe_folder(c.path, out, sizeof out), 0) << c.path;
    EXPECT_STREQ(out, c.folder);
  }
}

TEST(ExeFolder, RefusesWhatDoesNotFitAndWritesNothing) {
  char out[8] = "keep";
  EXPECT_EQ(gw::exe_folder("/1234567/x", out, sizeof out), -1);
  EXPECT_STREQ(out, "keep");
  // The folder "/12345/" would fit 8 bytes with its NUL, but the path needs 9; "/1234/x" below
  // needs exactly 8.
  EXPECT_EQ(gw::exe_folder("/12345/x", out, sizeof out), -1) << "the whole path must fit";
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(gw::exe_folder("/1234/x", out, sizeof out), 0);
  EXPECT_STREQ(out, "/1234/");
}

}  // namespace
