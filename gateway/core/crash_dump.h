// Crash dumps of the gateway. A C++ exception that escapes a guarded thread body is caught at
// the thread's top, written as a dump (thread, exception text, backtrace) into the dumps
// folder of the program-data folder, and only that thread ends. A fatal signal writes a dump
// from an alternate signal stack and is then raised again, so a core can still be had.
#pragma once

#include <signal.h>

#include <cstdint>
#include <exception>
#include <string>

#include "jlog/jlog.h"

namespace gw {

// What a dump records about the fault.
struct ExceptionInfo {
  const char *where = nullptr;  // the guarded body, e.g. "DRQ_Fetch"
  std::string what;             // the exception text
};

// Status codes of a dump request.
enum DumpStatus : int {
  kDumpWritten = 0,
  kDumpBadArguments = 3,
  kDumpCannotCreate = 4,
  kDumpWriteFailed = 5,
  kDumpThreadFailed = 6,
  kDumpNotTried = 7,
};

constexpr int kDumpTypeWithHandleData = 4;
constexpr size_t kMaxDumpPath = 260;

// The dump file name for a local time: "<folder>/TMRDRQYYYYMMDDhhmmss.DMP".
std::string DumpFileName(const std::string &folder, int64_t unix_time);

// The folder dumps go to (<program-data folder>/dumps).
std::string DumpFolder();

// Creates the dumps folder (private to the user) and the folders above it when missing;
// 0 or the file layer's error. CrashDumpFilter and InstallFatalSignalDumps call it, so a new
// install writes its first dump.
uint32_t PrepareDumpFolder();

// Writes a dump on a thread of its own and waits for it; returns a DumpStatus.
int WriteMiniDumpA(int dump_type, const char *path, uint64_t thread_id,
                   const ExceptionInfo *info);

// The writer is built in: always available.
bool LoadMiniDumpWriter();

// Names the dump after the current local time, writes it, and returns 1 (run the handler).
int CrashDumpFilter(const ExceptionInfo *info);

// Installs the fatal-signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on an
// alternate stack. Call once from main before threads start.
void InstallFatalSignalDumps();

// Gives the calling thread an alternate signal stack of its own while it lives, so a stack
// overflow in it can still be dumped, and puts back the thread's earlier one when it ends:
// the stack is mapped here and unmapped then, and the thread's last steps (its storage
// destructors, the runtime's thread teardown) must not find a signal stack there. Mapped, its
// pages are resident only once a signal uses them (a thread-local array of its size was
// cleared, and so made resident, for every thread of the process at its start).
// RunGuarded holds one.
class ThreadAltStack {
 public:
  ThreadAltStack();
  ~ThreadAltStack();
  ThreadAltStack(const ThreadAltStack &) = delete;
  ThreadAltStack &operator=(const ThreadAltStack &) = delete;

 private:
  stack_t previous_{};
  void *stack_ = nullptr;
  bool installed_ = false;
};

// Runs a thread body; an exception that escapes it is dumped, "Exception in <where>" is
// written to the debug log at level 1, and the body's thread ends normally.
template <typename Body>
void RunGuarded(const char *where, Body &&body) {
  ThreadAltStack alt_stack;
  ExceptionInfo info;
  info.where = where;
  try {
    body();
    return;
  } catch (const std::exception &e) {
    info.what = e.what();
  } catch (...) {
    info.what = "unknown exception";
  }
  CrashDumpFilter(&info);
  jlvl(1, "Exception in %s", where);
}

}  // namespace gw
