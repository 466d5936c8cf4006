// Two processes with eight threads each writing one log file at the same time: every event
// is one line, and Python's csv module reads them all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common_log/log_test_util.h"
#include "zcom_log.h"

namespace {

constexpr int kThreads = 8;
#if defined(__SANITIZE_THREAD__)
// The sanitizer slows every locked open-write-close of the log some hundredfold; fewer events
// still interleave the two processes and their threads.
constexpr int kEvents = 100;
#else
constexpr int kEvents = 1000;
#endif

int write_events(int process) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i)
        if (ZLOG_Event(nullptr, 2, 0xE0640009, "p%d t%d e%d, \"quoted\"", process, t, i) != 0)
          failures++;
    });
  for (auto &th : threads) th.join();
  return failures.load() == 0 ? 0 : 1;
}

}  // namespace

TEST(LogProcesses, TwoProcessesEightThreadsEach) {
  zvtest::TempFolder dir;
  std::string prefix = dir / "multi";
  const char *headers[] = {"Date,Time,Host,Module,Severity,Code,Text"};
  // Writers of the other process are waited for: up to 20 s in 1 ms steps.
  ASSERT_EQ(ZLOG_SetLogParam(prefix.c_str(), 0, 0, 1, headers, "m", 20000, 1, 1, ','), 0u);
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    if (pids[p] == 0) _exit(write_events(p));
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::string text = zvtest::read_all(prefix + ".csv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * kThreads * kEvents);

  std::string cmd = "python3 " ZV_SOURCE_DIR "/tests/common_log/check_csv.py '" + prefix +
                    ".csv' , 1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string json;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) json.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  EXPECT_NE(json.find("\"rows\": " + std::to_string(2 * kThreads * kEvents) + ","), std::string::npos) << json.substr(0, 200);
  EXPECT_NE(json.find("\"bad\": []"), std::string::npos) << json.substr(0, 400);
  std::set<std::string> expected;
  for (int pr = 0; pr < 2; ++pr)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kEvents; ++i) {
        char want[80];
        snprintf(want, sizeof want, "\"p%d t%d e%d, \\\"quoted\\\"\"", pr, t, i);
        if (json.find(want) == std::string::npos) expected.insert(want);
      }
  EXPECT_TRUE(expected.empty()) << expected.size() << " events missing, e.g. "
                                << *expected.begin();
}
