/*
 * Checks the jlog logger by writing through its global functions and then reading the log files
 * back from disk. Log name, level mask and size bound are state of the whole process, so each test
 * first points the log into its own scratch folder, then sets a mask, writes, and examines the
 * text. Reading straight after writing works only where something has pushed the buffered lines
 * out: a level 1 line, a line without a level, a flush, the delay or a normal exit.
 */
#include "jlog/jlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  // The name is joined to the last argument with an underscore, so "tmrdrq" and "jlog.txt" give
  // "tmrdrq_jlog.txt" when the middle argument is empty.
  set_jlog_name_ext((dir + "/tmrdrq").c_str(), "", "jlog.txt");
  char path[512];
  get_jlog_path(path, sizeof path);
  EXPECT_EQ(std::string(path), dir + "/tmrdrq_jlog.txt");

  // Levels are bits: the mask is 5, so levels 1 and 4 pass, while 2 & 5 is 0 and that line is
  // dropped.
  set_jlvl(1 | 4);
  jlvl(1, "Enter %s", "imap_login");
  jlvl(2, "hidden %d", 2);
  jln(4, 1483, "in: (%s)", "a1 NOOP");
  // Besides testing a line without a level, this takes the buffered level 4 line to the file
  // before the text is read.
  jlog("no level %s", "line");
  // A mask of 0 silences even lines that carry no level.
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
  // 8 threads of 200 lines each; a lost or split line would change the count.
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
      // Each line has at least 22 bytes with its newline, so 2400 lines come to over 52800 bytes,
      // more than six times the bound.
      for (int i = 0; i < 300; ++i) jlvl(1, "thread %d line %03d end", t, i);
    });
  for (auto &th : threads) th.join();
  // Reset only after the joins, so no writer runs unbounded; a later test needs 1000 lines to stay
  // in one file.
  set_jlog_max_size(0);
  const std::string path = dir + "/t_jlog.txt";
  std::vector<std::string> names;
  // The ".2" name is probed only to show that no third file is left.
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

namespace {

size_t count_lines(const std::string &path, const std::string &what) {
  const std::string text = zvtest::slurp(path);
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Detail lines are gathered and written a buffer at a time, not one write per line; a line of
// level 1 (errors and main events) or without a level takes everything before it to the file
// at once, in order.
TEST(Jlog, DetailLinesAreBufferedAndAnErrorLineWritesThemOut) {
  zvtest::ScratchDir scratch;
  const std::string path = scratch.path() + "/b_jlog.txt";
  set_jlog_name_ext((scratch.path() + "/b").c_str(), "", "jlog.txt");
  set_jlvl(1 | 4);
  // The counter covers the whole process, so only the difference counts.
  const unsigned long long before = jlog_file_writes();
  for (int i = 0; i < 1000; ++i) jlvl(4, "detail %04d of a message", i);
  EXPECT_LT(jlog_file_writes() - before, 100u) << "one write per line";

  struct Case {
    const char *what;
    void (*last)();
  };
  const Case cases[] = {
      {"level 1", [] { jlvl(1, "error line"); }},
      {"level 1 among others", [] { jln(1 | 8, 12, "error line"); }},
      {"no level", [] { jlog("error line"); }},
  };
  for (const Case &c : cases) {
    jlvl(4, "detail before the %s line", c.what);
    c.last();
    const std::string text = zvtest::slurp(path);
    const size_t detail = text.find(std::string("detail before the ") + c.what + " line\n");
    ASSERT_NE(detail, std::string::npos) << c.what;
    // Searching from the detail line on keeps an earlier case's identical "error line" from
    // matching.
    EXPECT_NE(text.find("error line\n", detail), std::string::npos) << c.what;
  }
  EXPECT_EQ(count_lines(path, " of a message\n"), 1000u);
  set_jlvl(1);
}

// A line left in the buffer reaches the file without any further line: after a short delay,
// at jlog_flush, and when the process ends normally.
TEST(Jlog, BufferedLinesReachTheFileWithoutAnotherLine) {
  zvtest::ScratchDir scratch;
  const std::string path = scratch.path() + "/d_jlog.txt";
  set_jlog_name_ext((scratch.path() + "/d").c_str(), "", "jlog.txt");
  set_jlvl(4);
  jlvl(4, "waiting line");
  // Polls for up to five seconds and only reads, so nothing here pushes the line out.
  for (int i = 0; i < 100 && count_lines(path, "waiting line\n") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count_lines(path, "waiting line\n"), 1u);

  jlvl(4, "flushed line");
  jlog_flush();
  EXPECT_EQ(count_lines(path, "flushed line\n"), 1u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 10; ++i) jlvl(4, "line %d before exit", i);
    // std::exit runs the exit handlers and static destructors, which _exit would skip.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(count_lines(path, " before exit\n"), 10u);
  set_jlvl(1);
}

}  // namespace
