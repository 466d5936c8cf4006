#include "core/crash_dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_ops.h"
#include "support/scratch.h"

namespace {

void raise_segv() { ::raise(SIGSEGV); }

// Runs a child that installs the fatal-signal dumps and then faults (fault); its wait status.
bool die_of_a_fatal_signal(int &status, void (*fault)() = raise_segv) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    gw::InstallFatalSignalDumps();
    fault();
    ::_exit(0);
  }
  return ::waitpid(child, &status, 0) == child;
}

class CrashDump : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    ::mkdir((root_ + "/zoltaven").c_str(), 0700);
    set_jlog_name_ext((root_ + "/t").c_str(), "", "jlog.txt");
    set_jlvl(1);
  }

  std::vector<std::string> dumps() {
    std::vector<std::string> names;
    zv::list_dir_sorted(root_ + "/zoltaven/dumps", names);
    return names;
  }

  zvtest::ScratchDir scratch_;
  std::string root_;
};

TEST_F(CrashDump, FileNameCarriesLocalTime) {
  ::setenv("TZ", "Europe/Moscow", 1);
  ::tzset();
  // 2026-03-05 04:08:09 UTC is 07:08:09 in Moscow.
  EXPECT_EQ(gw::DumpFileName("/d", 1772683689), "/d/TMRDRQ20260305070809.DMP");
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(CrashDump, ExceptionInWorkerDumpsAndEndsOnlyThatThread) {
  ASSERT_EQ(::mkdir((root_ + "/zoltaven/dumps").c_str(), 0700), 0);
  std::atomic<bool> other_ran{false};
  std::thread faulty(
      [] { gw::RunGuarded("DRQ_Fetch", [] { throw std::runtime_error("folder list broken"); }); });
  faulty.join();
  std::thread other([&] { gw::RunGuarded("DRQ_Submit", [&] { other_ran = true; }); });
  other.join();
  EXPECT_TRUE(other_ran);

  auto names = dumps();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("TMRDRQ", 0), 0u);
  EXPECT_EQ(names[0].size(), std::string("TMRDRQ20260305070809.DMP").size());
  const std::string dump = zvtest::slurp(root_ + "/zoltaven/dumps/" + names[0]);
  EXPECT_NE(dump.find("where: DRQ_Fetch\n"), std::string::npos);
  EXPECT_NE(dump.find("exception: folder list broken\n"), std::string::npos);
  EXPECT_NE(dump.find("backtrace:\n"), std::string::npos);
  EXPECT_NE(zvtest::slurp(root_ + "/t_jlog.txt").find("Exception in DRQ_Fetch\n"),
            std::string::npos);
}

// The guarded body's signal stack lies in the thread's own storage, freed when the thread
// ends: once the body is over, on either path out, the thread's earlier stack is back.
TEST_F(CrashDump, GuardedBodyGivesBackItsSignalStackWhenItEnds) {
  ASSERT_EQ(::mkdir((root_ + "/zoltaven/dumps").c_str(), 0700), 0);
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "body throws" : "body returns");
    stack_t before{}, inside{}, after{};
    std::thread t([&] {
      ::sigaltstack(nullptr, &before);
      gw::RunGuarded("DRQ_Fetch", [&] {
        ::sigaltstack(nullptr, &inside);
        if (throws) throw std::runtime_error("broken");
      });
      ::sigaltstack(nullptr, &after);
    });
    t.join();
    EXPECT_EQ(inside.ss_flags & SS_DISABLE, 0);
    EXPECT_NE(inside.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
    EXPECT_EQ(after.ss_size, before.ss_size);
  }
}

// Each call takes a frame that the compiler cannot drop; no exit before the stack is gone.
int deeper(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return deeper(depth + 1) + frame[0];
}

// Each records the address its caller continues at, the frame that any stack walk made below
// it lists, then faults.
__attribute__((noinline)) void raise_segv_telling(int fd) {
  void *caller = __builtin_return_address(0);
  if (::write(fd, &caller, sizeof caller) != static_cast<ssize_t>(sizeof caller)) ::_exit(1);
  ::raise(SIGSEGV);
}

__attribute__((noinline)) void throw_guarded_telling(void **caller) {
  *caller = __builtin_return_address(0);
  gw::RunGuarded("DRQ_Fetch", [] { throw std::runtime_error("folder list broken"); });
}

// A dump's backtrace walks the thread's stack past the handler's own frames (the signal
// frame; the catch at the thread's top) to the code that faulted.
TEST_F(CrashDump, BacktraceReachesTheFaultingCode) {
  const std::string folder = root_ + "/zoltaven/dumps";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "fatal signal" : "exception in a guarded thread");
    void *caller = nullptr;
    if (by_signal) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        gw::InstallFatalSignalDumps();
        raise_segv_telling(fds[1]);
        ::_exit(0);
      }
      ::close(fds[1]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(::read(fds[0], &caller, sizeof caller), static_cast<ssize_t>(sizeof caller));
      ::close(fds[0]);
    } else {
      std::thread faulty([&] { throw_guarded_telling(&caller); });
      faulty.join();
    }
    ASSERT_NE(caller, nullptr);
    auto names = dumps();
    ASSERT_EQ(names.size(), 1u);
    const std::string dump = zvtest::slurp(folder + "/" + names[0]);
    char frame[40];
    std::snprintf(frame, sizeof frame, "[%p]\n", caller);
    EXPECT_NE(dump.find(frame), std::string::npos) << frame << " not in\n" << dump;
    for (const auto &n : names) ::unlink((folder + "/" + n).c_str());
  }
}

TEST_F(CrashDump, StatusCodes) {
  gw::ExceptionInfo info;
  info.where = "main";
  EXPECT_EQ(gw::WriteMiniDumpA(4, nullptr, 1, &info), gw::kDumpBadArguments);
  EXPECT_EQ(gw::WriteMiniDumpA(4, std::string(300, 'a').c_str(), 1, &info), gw::kDumpBadArguments);
  // The writer itself makes no folder: a path in a missing one cannot be created.
  EXPECT_EQ(gw::WriteMiniDumpA(4, (root_ + "/zoltaven/none/x.DMP").c_str(), 1, &info),
            gw::kDumpCannotCreate);
}

// A new install has no program-data folder at all: the first fault, an exception in a
// thread or a fatal signal, still leaves its dump in a dumps folder private to the user.
TEST_F(CrashDump, NewInstallGetsItsDumpsFolder) {
  ::setenv("XDG_DATA_HOME", (root_ + "/fresh").c_str(), 1);
  const std::string folder = root_ + "/fresh/zoltaven/dumps";
  std::thread faulty(
      [] { gw::RunGuarded("DRQ_Submit", [] { throw std::runtime_error("queue broken"); }); });
  faulty.join();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  zv::list_dir_sorted(folder, names);
  EXPECT_EQ(names.size(), 1u);

  // The signal handler cannot make folders: start-up makes it.
  for (const auto &n : names) ::unlink((folder + "/" + n).c_str());
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  int status = 0;
  ASSERT_TRUE(die_of_a_fatal_signal(status));
  zv::list_dir_sorted(folder, names);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(zvtest::slurp(folder + "/" + names[0]).find("signal: 11\n"), std::string::npos);
}

// A fatal signal leaves a dump and the process still dies of it. A guarded thread that runs
// out of stack too: the handler runs on the body's own signal stack, the faulting thread's
// stack being used up.
TEST_F(CrashDump, FatalSignalWritesDumpAndStillDies) {
  const std::string folder = root_ + "/zoltaven/dumps";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const struct {
    const char *what;
    void (*fault)();
  } rows[] = {
      {"raised", raise_segv},
      {"stack overflow in a guarded thread",
       [] {
         std::thread t([] { gw::RunGuarded("DRQ_Fetch", [] { deeper(0); }); });
         t.join();
       }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    int status = 0;
    ASSERT_TRUE(die_of_a_fatal_signal(status, r.fault));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    auto names = dumps();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(zvtest::slurp(folder + "/" + names[0]).find("signal: 11\n"), std::string::npos);
    for (const auto &n : names) ::unlink((folder + "/" + n).c_str());
  }
}

}  // namespace

namespace {

// Detail lines still waiting in the debug log's buffer when the process faults are written
// by the fatal-signal handler: the lines that explain a crash are not lost.
TEST_F(CrashDump, FatalSignalWritesTheBufferedDebugLines) {
  ASSERT_EQ(::mkdir((root_ + "/zoltaven/dumps").c_str(), 0700), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    gw::InstallFatalSignalDumps();
    set_jlvl(1 | 4);
    for (int i = 0; i < 5; ++i) jlvl(4, "step %d before the fault", i);
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string log = zvtest::slurp(root_ + "/t_jlog.txt");
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(log.find("step " + std::to_string(i) + " before the fault\n"), std::string::npos)
        << log;
}

}  // namespace
