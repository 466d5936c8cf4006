// A file replaced by a rename is freed on the release thread: its old inode stays held until
// that thread closes it, while the new text is in place at once; jobs run in order off the
// caller's thread; a fork ends the thread first and a forked child runs jobs on its own thread.
#include "fs/late_release.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_ops.h"
#include "fresh_process.h"
#include "support/scratch.h"

namespace {

using TempDir = zvtest::ScratchDir;

// The targets of this process's descriptors that name a removed file under the folder dir
// ("<path> (deleted)"; descriptors other tests of the process keep, such as the debug log's,
// are not looked at).
std::vector<std::string> held_removed(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = ::opendir("/proc/self/fd");
  if (d == nullptr) return out;
  while (const dirent *e = ::readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<size_t>(n));
    if (t.size() > 10 && t.compare(t.size() - 10, 10, " (deleted)") == 0 &&
        t.compare(0, dir.size() + 1, dir + "/") == 0)
      out.push_back(t);
  }
  ::closedir(d);
  return out;
}

// Whether a thread of this process is named name.
bool has_thread(const std::string &name) {
  DIR *d = ::opendir("/proc/self/task");
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent *e = ::readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(d);
  return found;
}

// Holds the release thread in a job until open() is called.
class gate {
 public:
  gate() {
    zv::run_later([this] {
      while (!open_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ~gate() {
    open();
    zv::finish_releases();  // the job is over before the flag goes
  }
  void open() { open_.store(true); }

 private:
  std::atomic<bool> open_{false};
};

TEST(LateRelease, ReplacedFileIsHeldUntilTheReleaseThreadClosesIt) {
  struct way {
    const char *name;
    uint32_t (*replace)(const std::string &dir, const std::string &target);
  };
  const way ways[] = {
      {"write_file_atomic",
       [](const std::string &, const std::string &target) {
         return zv::write_file_atomic(target, "new", 0600, zv::FileSync::kDeferred);
       }},
      {"rename_replace",
       [](const std::string &dir, const std::string &target) {
         const uint32_t made = zv::create_new_file(dir + "/staged", "new");
         return made != 0 ? made : zv::rename_replace(dir + "/staged", target);
       }},
  };
  for (const way &w : ways) {
    TempDir dir;
    const std::string target = dir.path() + "/file";
    ASSERT_EQ(zv::create_new_file(target, std::string(64 * 1024, 'o')), 0u) << w.name;
    zv::finish_releases();
    ASSERT_TRUE(held_removed(dir.path()).empty()) << w.name;
    {
      gate held;
      ASSERT_EQ(w.replace(dir.path(), target), 0u) << w.name;
      std::string text;
      ASSERT_EQ(zv::read_file(target, text), 0u) << w.name;
      EXPECT_EQ(text, "new") << w.name;
      EXPECT_EQ(held_removed(dir.path()), std::vector<std::string>{target + " (deleted)"}) << w.name;
      EXPECT_GE(zv::releases_waiting(), 2u) << w.name;
    }
    zv::finish_releases();
    EXPECT_TRUE(held_removed(dir.path()).empty()) << w.name;
    EXPECT_EQ(zv::releases_waiting(), 0u) << w.name;
  }
}

TEST(LateRelease, NothingIsHeldWhenTheRenameReplacesNothingOrFails) {
  TempDir dir;
  const std::string target = dir.path() + "/file";
  ASSERT_EQ(zv::create_new_file(dir.path() + "/a", "a"), 0u);
  ASSERT_EQ(zv::rename_replace(dir.path() + "/a", target), 0u);  // nothing there before
  EXPECT_EQ(zv::rename_replace(dir.path() + "/missing", target), 0x80070002u);
  zv::finish_releases();
  std::string text;
  ASSERT_EQ(zv::read_file(target, text), 0u);
  EXPECT_EQ(text, "a");  // a failed rename replaced nothing
  EXPECT_TRUE(held_removed(dir.path()).empty());
}

TEST(LateRelease, JobsRunInOrderOffTheCallersThread) {
  std::vector<int> order;
  std::atomic<int> on_caller{0};
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 50; ++i)
    zv::run_later([&order, &on_caller, caller, i] {
      if (std::this_thread::get_id() == caller) ++on_caller;
      order.push_back(i);
    });
  zv::finish_releases();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(on_caller.load(), 0);
}

// The process forks without the release thread (it ends before the fork, its jobs done),
// starts it again at its next job, and the child runs its jobs at once on its own thread.
TEST(LateRelease, ForkEndsTheThreadFirstAndTheChildRunsJobsItself) {
  zv::run_later([] {});
  zv::finish_releases();
  ASSERT_TRUE(has_thread("zv-release"));
  std::atomic<bool> done_before_fork{false};
  zv::run_later([&done_before_fork] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done_before_fork = true;
  });
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::thread::id self = std::this_thread::get_id();
    bool here = false;
    zv::run_later([&here, self] { here = std::this_thread::get_id() == self; });
    // Ran at once (not only by the end of the call's job list), on this thread.
    _exit(!done_before_fork.load() ? 1 : !here ? 2 : has_thread("zv-release") ? 3 : 0);
  }
  EXPECT_FALSE(has_thread("zv-release")) << "the thread still ran after the fork";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a job left before the fork, 2: ran elsewhere";
  std::atomic<bool> ran{false};
  zv::run_later([&ran] { ran = true; });
  zv::finish_releases();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(has_thread("zv-release"));
}

// The second process of the test below: a process that never gave the release thread a job
// forks while another of its threads runs, and the child runs its job itself.
TEST(LateRelease, FreshProcessRole) {
  if (std::getenv("ZV_RELEASE_FRESH") == nullptr) GTEST_SKIP() << "runs only as a fresh process";
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const pid_t child = ::fork();
  if (child == 0) {
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<bool> here{false};
    zv::run_later([&here, self] { here = std::this_thread::get_id() == self; });
    _exit(!here.load() ? 2 : has_thread("zv-release") ? 1 : 0);
  }
  stop = true;
  other.join();
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the job ran elsewhere; 1: a release thread runs";
}

// A child forked before its parent ever gave the release thread a job starts no release thread
// either: threads started in a child of a process with threads may find locks held for ever
// (and the thread sanitizer stops such a child).
TEST(LateRelease, ChildForkedBeforeAnyReleaseRunsJobsItself) {
  const int status = status_of_fresh_run("ZV_RELEASE_FRESH=1", "LateRelease.FreshProcessRole");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
