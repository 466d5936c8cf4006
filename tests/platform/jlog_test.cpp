#include "jlog/jlog.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Jlog, LevelMaskDecidesWhatIsWritten) {
  zvtest::ScratchDir scratch;
  const std::string &dir = scratch.path();
  set_jlog_name_ext((dir + "/tmrdrq").c_str(), "", "jlog.txt");
  char path[512];
  get_jlog_path(path, sizeof path);
  EXPECT_EQ(std::string(path), dir + "/tmrdrq_jlog.txt");

  set_jlvl(1 | 4);
  jlvl(1, "Enter %s", "imap_login");
  jlvl(2, "hidden %d", 2);
  jln(4, 1483, "in: (%s)", "a1 NOOP");
  jlog("no level %s", "line");
  set_jlvl(0);
  jlog("not written");
  set_jlvl(1);

  const std::string text = zvtest::slurp(path);
  EXPECT_NE(text.find("] Enter imap_login\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("(1483) in: (a1 NOOP)\n"), std::string::npos);
  EXPECT_NE(text.find("no level line\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST(Jlog, ConcurrentLinesStayWhole) {
  zvtest::ScratchDir scratch;
  const std::string &dir = scratch.path();
  set_jlog_name_ext((dir + "/t").c_str(), "", "jlog.txt");
  set_jlvl(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) jlvl(1, "thread %d line %d end", t, i);
    });
  for (auto &th : threads) th.join();
  char path[512];
  get_jlog_path(path, sizeof path);
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
  }
  EXPECT_EQ(count, 1600);
}

}  // namespace
