// Two processes with several threads each write different keys of one configuration file at
// the same time, through ZCONF_Set* and through conf_file objects (short-lived ones and one
// that stays open the whole time). Every value must be there at the end, in a file that
// parses. The second process is this test binary again, running the child role.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../common_conf/conf_test_util.h"
#include "conf_file.h"

extern char **environ;

namespace {

constexpr int kThreads = 3;
constexpr int kWrites = 12;

std::string key_of(const char *role, int thread, int i) {
  return std::string(role) + "_t" + std::to_string(thread) + "_k" + std::to_string(i);
}

uint32_t write_one(const std::string &path, const char *role, int thread, int i) {
  const std::string key = key_of(role, thread, i);
  switch (i % 3) {
    case 0:
      return ZCONF_SetULONG(nullptr, path.c_str(), "Numbers", key.c_str(), static_cast<uint32_t>(i));
    case 1:
      return ZCONF_SetString(nullptr, path.c_str(), "Texts", key.c_str(), key.c_str(), 1);
    default: {
      conf_file cf(path.c_str(), conf_file::if_exists);
      if (ZV_FAILED(static_cast<uint32_t>(cf.status))) return static_cast<uint32_t>(cf.status);
      uint32_t rc = cf.PutString("Objects", key.c_str(), key);
      return ZV_FAILED(rc) ? rc : cf.Save();
    }
  }
}

// The writers of one process; returns the number of failed writes.
int run_writers(const std::string &path, const char *role) {
  conf_file long_lived(path.c_str(), conf_file::if_exists);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i)
        if (ZV_FAILED(write_one(path, role, t, i))) ++failures[t];
      ZMSTACK_Clear(3);
    });
  // A reader through the file cache meanwhile: it must always find the file's first key.
  std::atomic<bool> done{false};
  std::atomic<int> read_failures{0};
  std::thread reader([&] {
    while (!done.load()) {
      char buf[8];
      uint32_t len = sizeof buf;
      if (ZCONF_GetString(nullptr, path.c_str(), "Existing", "keep", 0, buf, &len) != ZI_GENERAL_OK)
        ++read_failures;
    }
    ZMSTACK_Clear(3);
  });
  for (auto &th : threads) th.join();
  done = true;
  reader.join();
  int failed = read_failures.load();
  for (int f : failures) failed += f;
  // The object opened before all of that saves last; it must not undo anything.
  if (ZV_FAILED(long_lived.PutString("LongLived", role, "saved last"))) ++failed;
  if (ZV_FAILED(long_lived.Save())) ++failed;
  return failed;
}

void expect_all_values(conf_file &cf, const char *role) {
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = key_of(role, t, i);
      SCOPED_TRACE(key);
      if (i % 3 == 0) {
        uint32_t n = 0xFFFF;
        EXPECT_EQ(cf.GetULONG("Numbers", key.c_str(), &n), ZS_CONF_OK);
        EXPECT_EQ(n, static_cast<uint32_t>(i));
      } else {
        std::string v;
        EXPECT_EQ(cf.GetString(i % 3 == 1 ? "Texts" : "Objects", key.c_str(), v), ZI_GENERAL_OK);
        EXPECT_EQ(v, key);
      }
    }
  std::string v;
  EXPECT_EQ(cf.GetString("LongLived", role, v), ZI_GENERAL_OK);
}

TEST(ConfWriters, ChildRole) {
  const char *path = std::getenv("ZV_CONF_WRITERS_FILE");
  if (path == nullptr) GTEST_SKIP() << "runs only as the second process of TwoProcesses";
  EXPECT_EQ(run_writers(path, "child"), 0);
}

TEST(ConfWriters, TwoProcessesWithThreadsKeepEveryValue) {
  TempDir dir;
  const std::string path = dir.file("shared.cfg");
  write_text(path, "# shared by two processes\n[Existing]\nkeep=me");

  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("ZV_CONF_WRITERS_FILE=" + path);
  std::vector<char *> envp;
  for (auto &s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=ConfWriters.ChildRole";
  char *argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  EXPECT_EQ(run_writers(path, "parent"), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  ZMSTACK_Clear(3);
  conf_file cf(path.c_str());
  ASSERT_EQ(cf.status, 0);  // the file parses
  expect_all_values(cf, "parent");
  expect_all_values(cf, "child");
  std::string keep;
  EXPECT_EQ(cf.GetString("Existing", "keep", keep), ZI_GENERAL_OK);
  EXPECT_EQ(keep, "me");
}

}  // namespace
