// Deleting old log files: by age, by prefix, regular files only, nothing for an empty name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "common_log/log_test_util.h"
#include "zcom_log.h"

using zvtest::exists;
using zvtest::TempFolder;

namespace {

// A file last written `days` days before the fixed clock's time.
void make_aged(const std::string &path, double days) {
  // The file must be written before its times are set, because writing would move the modification
  // time to the present.
  zvtest::write_all(path, "line\n");
  struct timeval tv[2];
  // Ages count back from the fixed clock, not the real one: 31 days is 2678400 seconds before it.
  tv[0].tv_sec = tv[1].tv_sec = zvtest::fixed_time() - static_cast<time_t>(days * 86400);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  utimes(path.c_str(), tv);
}

// A null period leaves the DeleteFilePeriod line out altogether, which is a different case from
// "0". Each call for the same folder overwrites the same cfg.cfg.
std::string config(const TempFolder &dir, const std::string &file_name, const char *period) {
  std::string cfg = dir / "cfg.cfg";
  zvtest::write_all(cfg, "[Log]\nFileName=" + file_name + "\n" +
                             (period ? std::string("DeleteFilePeriod=") + period + "\n" : ""));
  return cfg;
}

}  // namespace

TEST(LogCleanup, DeletesOldFilesWithThePrefixOnly) {
  zvtest::FixedClock clock;
  TempFolder dir;
  std::string logs = dir / "logs";
  mkdir(logs.c_str(), 0755);
  make_aged(logs + "/tmrdrq202401.csv", 31);
  make_aged(logs + "/tmrdrq1#.csv", 45);
  make_aged(logs + "/tmrdrq202402.csv", 29);
  make_aged(logs + "/other202401.csv", 31);
  mkdir((logs + "/tmrdrq_folder").c_str(), 0755);
  make_aged(dir / "outside.csv", 100);
  symlink((dir / "outside.csv").c_str(), (logs + "/tmrdrq_link.csv").c_str());
  struct timeval tv[2] = {{zvtest::fixed_time() - 90 * 86400, 0},
                          {zvtest::fixed_time() - 90 * 86400, 0}};
  // lutimes dates the link itself and not its target. At 90 days the link is past the limit and
  // has the right prefix, so only its being a link keeps it.
  lutimes((logs + "/tmrdrq_link.csv").c_str(), tv);

  // FileName carries folder and prefix in one path. With a limit of 30 days the files aged 31 and
  // 45 go.
  ASSERT_EQ(ZLOG_DeleteOldLogs(config(dir, logs + "/tmrdrq", "30").c_str()), 0u);
  EXPECT_FALSE(exists(logs + "/tmrdrq202401.csv"));
  EXPECT_FALSE(exists(logs + "/tmrdrq1#.csv"));
  EXPECT_TRUE(exists(logs + "/tmrdrq202402.csv"));  // 29 days: kept
  EXPECT_TRUE(exists(logs + "/other202401.csv"));   // another prefix
  EXPECT_TRUE(exists(logs + "/tmrdrq_folder"));     // folders are kept
  EXPECT_TRUE(exists(logs + "/tmrdrq_link.csv"));   // never through a link
  EXPECT_TRUE(exists(dir / "outside.csv"));
}

TEST(LogCleanup, NothingIsDeletedWithoutAPeriodOrAName) {
  zvtest::FixedClock clock;
  TempFolder dir;
  make_aged(dir / "tmrdrq202401.csv", 400);
  struct Case {
    std::string file_name;
    const char *period;
  } cases[] = {{dir / "tmrdrq", "0"}, {dir / "tmrdrq", nullptr}, {"", "1"}};
  for (const auto &c : cases) {
    EXPECT_EQ(ZLOG_DeleteOldLogs(config(dir, c.file_name, c.period).c_str()), 0u);
    EXPECT_TRUE(exists(dir / "tmrdrq202401.csv")) << c.file_name;
  }
  // An empty name in the current folder: the program's own files stay.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // cfg.cfg still holds the last case of the loop, an empty FileName with a period of 1 day, so
  // the file aged 400 days would go if an empty name matched everything in the current folder.
  EXPECT_EQ(ZLOG_DeleteOldLogs("cfg.cfg"), 0u);
  EXPECT_TRUE(exists(dir / "cfg.cfg"));
  EXPECT_TRUE(exists(dir / "tmrdrq202401.csv"));
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  ASSERT_EQ(chdir(cwd), 0);
  ZMSTACK_Clear(3);
}

TEST(LogCleanup, MissingConfigurationIsReported) {
  EXPECT_TRUE(ZV_FAILED(ZLOG_DeleteOldLogs("/nonexistent/cfg.cfg")));
  EXPECT_EQ(ZLOG_DeleteOldLogs(nullptr), ZE_GENERAL_EMPTY);
  ZMSTACK_Clear(3);
}
