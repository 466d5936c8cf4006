// Two processes with eight threads each writing one log file at the same time: every event
// is one line, and Python's csv module reads them all.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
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

// Processes that all write the first event of a new file at the same moment: the file gets
// exactly one header, on its first line, and every event. Many fresh files, so the moment
// where one process has created the file and another takes its lock first does happen.
TEST(LogProcesses, RacingCreatorsWriteOneHeader) {
  constexpr int kWriters = 4;
#if defined(__SANITIZE_THREAD__)
  constexpr int kFiles = 60;
#else
  constexpr int kFiles = 400;
#endif
  zvtest::TempFolder dir;
  auto *barrier = static_cast<pthread_barrier_t *>(mmap(nullptr, sizeof(pthread_barrier_t),
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(barrier, MAP_FAILED);
  pthread_barrierattr_t attr;
  pthread_barrierattr_init(&attr);
  pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  ASSERT_EQ(pthread_barrier_init(barrier, &attr, kWriters), 0);
  const char *headers[] = {"Date,Time,Host,Module,Severity,Code,Text"};

  // The moment the race turns on, held still: another process has created the file and has
  // not yet taken its lock. Whoever writes first owes the header.
  const std::string early = dir / "early";
  ASSERT_EQ(ZLOG_SetLogParam(early.c_str(), 0, 0, 1, headers, "m", 3, 1, 1, ','), 0u);
  zvtest::write_all(early + ".csv", "");
  ASSERT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "first"), 0u);
  EXPECT_EQ(zvtest::read_all(early + ".csv").rfind(std::string(headers[0]) + "\n", 0), 0u);

  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      for (int f = 0; f < kFiles; ++f) {
        const std::string prefix = dir / ("race" + std::to_string(f));
        ZLOG_SetLogParam(prefix.c_str(), 0, 0, 1, headers, "m", 20000, 1, 1, ',');
        pthread_barrier_wait(barrier);
        if (ZLOG_Event(nullptr, 0, 0x20640005, "writer %d", w) != 0) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  int bad = 0;
  std::string example;
  for (int f = 0; f < kFiles; ++f) {
    const std::string text = zvtest::read_all(dir / ("race" + std::to_string(f) + ".csv"));
    size_t headers_seen = 0, pos = 0;
    while ((pos = text.find(headers[0], pos)) != std::string::npos) ++headers_seen, ++pos;
    const bool ok = text.rfind(headers[0], 0) == 0 && headers_seen == 1 &&
                    std::count(text.begin(), text.end(), '\n') == 1 + kWriters;
    if (!ok && bad++ == 0) example = text;
  }
  EXPECT_EQ(bad, 0) << "of " << kFiles << " files, e.g.\n" << example;
  pthread_barrier_destroy(barrier);
  munmap(barrier, sizeof(pthread_barrier_t));
}
