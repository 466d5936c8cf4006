// Steps run side by side: each step's result comes back in its place, steps wait for each
// other without a deadlock (they really run at once), and a forked child without the crew's
// threads still runs them all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "fresh_process.h"
#include "fs/flush_together.h"

namespace {

using steps = std::vector<std::function<uint32_t()>>;

// Waits up to ten seconds for flag; true when it was raised.
bool await(const std::atomic<bool> &flag) {
  for (int i = 0; i < 10000 && !flag.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

TEST(FlushTogether, EachStepsResultComesBackInItsPlace) {
  for (size_t n : {0u, 1u, 2u, 3u, 7u}) {
    steps s;
    for (size_t i = 0; i < n; ++i) s.push_back([i] { return static_cast<uint32_t>(0x8007000 + i); });
    std::vector<uint32_t> results{42};
    zv::run_together(s, results);
    ASSERT_EQ(results.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(results[i], 0x8007000 + i) << n;
  }
}

TEST(FlushTogether, StepsRunAtTheSameTime) {
  // Each of three steps raises its flag and waits for the other two: one after another, the
  // first would give up after ten seconds.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> up[3] = {false, false, false};
    steps s;
    for (int i = 0; i < 3; ++i)
      s.push_back([&up, i] {
        up[i] = true;
        return await(up[(i + 1) % 3]) && await(up[(i + 2) % 3]) ? 0u : 1u;
      });
    std::vector<uint32_t> results;
    zv::run_together(s, results);
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0})) << round;
  }
}

TEST(FlushTogether, CallersOnManyThreadsEachGetTheirOwnResults) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (uint32_t t = 0; t < 8; ++t)
    callers.emplace_back([t, &wrong] {
      for (uint32_t k = 0; k < 200; ++k) {
        std::vector<uint32_t> results;
        zv::run_together({[=] { return t * 1000 + k; }, [=] { return t * 1000 + k + 1; },
                          [=] { return t * 1000 + k + 2; }},
                         results);
        if (results != std::vector<uint32_t>{t * 1000 + k, t * 1000 + k + 1, t * 1000 + k + 2})
          ++wrong;
      }
    });
  for (auto &c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(FlushTogether, ForkedChildRunsEveryStepOnItsOwnThread) {
  std::vector<uint32_t> warm;
  zv::run_together({[] { return 0u; }, [] { return 0u; }}, warm);  // the parent's crew is up
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto self = std::this_thread::get_id();
    std::vector<uint32_t> results;
    zv::run_together({[&] { return std::this_thread::get_id() == self ? 1u : 0u; },
                      [&] { return std::this_thread::get_id() == self ? 2u : 0u; }},
                     results);
    ::_exit(results == std::vector<uint32_t>{1, 2} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The threads of this process.
int threads_now() {
  int count = 0;
  if (DIR *d = ::opendir("/proc/self/task")) {
    while (const dirent *e = ::readdir(d))
      if (e->d_name[0] != '.') ++count;
    ::closedir(d);
  }
  return count;
}

// Forks a child that runs two steps; 0 when the child ran both and is still a process of one
// thread (no crew was started in it).
int child_runs_steps_itself() {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<uint32_t> results;
    zv::run_together({[] { return 1u; }, [] { return 2u; }}, results);
    ::_exit(results != std::vector<uint32_t>{1, 2} ? 2 : threads_now() == 1 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The second process of the test below: a process that never ran steps forks while another
// of its threads runs (as the program's do), and the child runs its steps itself.
TEST(FlushTogether, FreshProcessRole) {
  if (std::getenv("ZV_FLUSH_FRESH") == nullptr) GTEST_SKIP() << "runs only as a fresh process";
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const int child = child_runs_steps_itself();
  stop = true;
  other.join();
  EXPECT_EQ(child, 0) << "1: a crew was started in the child; above 128: it died";
}

// A child forked before its parent ever ran steps starts no crew either: threads started in
// a child of a process with threads may find locks held for ever (and the thread sanitizer
// stops the child).
TEST(FlushTogether, ChildForkedBeforeTheCrewStartedRunsEveryStepOnItsOwnThread) {
  const int status = status_of_fresh_run("ZV_FLUSH_FRESH=1", "FlushTogether.FreshProcessRole");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
