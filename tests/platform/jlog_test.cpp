#include "jlog/jlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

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

namespace {

// Eight threads write past the bound many times over: the log rotates under them, at most
// two files remain, neither past the bound, and every line in them is whole.
TEST(Jlog, RotationUnderConcurrentWritersKeepsTwoBoundedFiles) {
  zvtest::ScratchDir scratch;
  const std::string &dir = scratch.path();
  set_jlog_name_ext((dir + "/t").c_str(), "", "jlog.txt");
  set_jlvl(1);
  constexpr unsigned long long kBound = 8192;
  set_jlog_max_size(kBound);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) jlvl(1, "thread %d line %03d end", t, i);
    });
  for (auto &th : threads) th.join();
  set_jlog_max_size(0);
  const std::string path = dir + "/t_jlog.txt";
  std::vector<std::string> names;
  for (const std::string name : {"t_jlog.txt", "t_jlog.txt.1", "t_jlog.txt.2"}) {
    std::ifstream in(dir + "/" + name);
    if (!in) continue;
    names.push_back(name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LE(text.size(), kBound) << name;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"t_jlog.txt", "t_jlog.txt.1"}));
}

}  // namespace
