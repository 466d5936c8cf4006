#include "crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fs/data_folder.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"

namespace gw {
namespace {

constexpr int kMaxFrames = 64;
constexpr mode_t kDumpFolderMode = 0700;  // a dump holds parts of the process's memory

uint64_t current_thread_id() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

// The return addresses stack_frames has taken so far.
struct frame_walk {
  void **frames;
  int max;
  int count;  // -1 while at this function's own frame
  _Unwind_Word last_cfa;
};

_Unwind_Reason_Code take_frame(struct _Unwind_Context *context, void *arg) {
  auto *walk = static_cast<frame_walk *>(arg);
  if (walk->count >= 0) {
    void *ip = reinterpret_cast<void *>(_Unwind_GetIP(context));
    const _Unwind_Word cfa = _Unwind_GetCFA(context);
    // No progress (the same frame again): the stack's end or a broken frame.
    if (walk->count > 0 && walk->frames[walk->count - 1] == ip && cfa == walk->last_cfa)
      return _URC_END_OF_STACK;
    walk->frames[walk->count] = ip;
    walk->last_cfa = cfa;
  }
  return ++walk->count == walk->max ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// The return addresses of the calling thread's stack, innermost first, without the frame of
// this function. The stack is walked by the unwinder the program's C++ exceptions use (linked
// into the programs built as one image), not by glibc's backtrace(), which loads the shared
// libgcc_s on its first use: that had to be done at start-up, before any fault, and left the
// library and the pages of unwind tables it read resident in every run.
__attribute__((noinline)) int stack_frames(void **frames, int max) {
  frame_walk walk{frames, max, -1, 0};
  _Unwind_Backtrace(take_frame, &walk);
  // The unwinder reports a null address above the thread's first frame.
  if (walk.count > 1 && frames[walk.count - 1] == nullptr) --walk.count;
  return walk.count < 0 ? 0 : walk.count;
}

bool valid_path(const char *path) {
  if (path == nullptr) return false;
  size_t len = ::strnlen(path, kMaxDumpPath + 1);
  return len > 0 && len <= kMaxDumpPath;
}

// Runs on the writer thread: the faulting thread's stack stays as it was while it waits.
int write_dump_file(int dump_type, const char *path, uint64_t thread_id,
                    const ExceptionInfo *info, void *const *frames, int frame_count) {
  int fd = -1;
  if (zv::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, fd, 0600) != 0) return kDumpCannotCreate;
  FILE *out = ::fdopen(fd, "w");
  if (out == nullptr) {
    ::close(fd);
    return kDumpCannotCreate;
  }
  std::fprintf(out, "TMRDRQ dump\ntype: %d\npid: %ld\nthread: %llu\n", dump_type,
               static_cast<long>(::getpid()), static_cast<unsigned long long>(thread_id));
  if (info != nullptr) {
    std::fprintf(out, "where: %s\nexception: %s\n", info->where ? info->where : "",
                 info->what.c_str());
  }
  std::fprintf(out, "backtrace:\n");
  std::fflush(out);
  ::backtrace_symbols_fd(frames, frame_count, fd);
  bool ok = std::ferror(out) == 0;
  ok = (std::fclose(out) == 0) && ok;
  return ok ? kDumpWritten : kDumpWriteFailed;
}

// Fatal-signal state, prepared before any fault so the handler only formats and writes.
char g_signal_folder[kMaxDumpPath];
long g_utc_offset = 0;
constexpr size_t kAltStackSize = 64 * 1024;
char g_alt_stack[kAltStackSize];

void append_num(char *&p, long value, int width) {
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < width) digits[n++] = '0';
  while (n > 0) *p++ = digits[--n];
}

// Civil date from days since 1970 (async-signal-safe; no locale or time-zone calls).
void civil_from_days(long z, long &y, long &m, long &d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void write_str(int fd, const char *s) {
  ssize_t ignored = ::write(fd, s, ::strlen(s));
  (void)ignored;
}

void on_fatal_signal(int sig) {
  // The buffered debug-log lines are what explains the fault.
  jlog_flush_on_fatal_signal();
  long t = static_cast<long>(::time(nullptr)) + g_utc_offset;
  long days = t / 86400, secs = t % 86400, y, m, d;
  civil_from_days(days, y, m, d);
  char path[kMaxDumpPath + 40];
  char *p = path;
  for (const char *s = g_signal_folder; *s; ++s) *p++ = *s;
  for (const char *s = "/TMRDRQ"; *s; ++s) *p++ = *s;
  append_num(p, y, 4);
  append_num(p, m, 2);
  append_num(p, d, 2);
  append_num(p, secs / 3600, 2);
  append_num(p, secs / 60 % 60, 2);
  append_num(p, secs % 60, 2);
  for (const char *s = ".DMP"; *s; ++s) *p++ = *s;
  *p = '\0';
  int fd = zv::open_native(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    char line[64];
    char *q = line;
    for (const char *s = "TMRDRQ dump\nsignal: "; *s; ++s) *q++ = *s;
    append_num(q, sig, 1);
    *q++ = '\n';
    *q = '\0';
    write_str(fd, line);
    write_str(fd, "backtrace:\n");
    void *frames[kMaxFrames];
    int n = stack_frames(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string DumpFileName(const std::string &folder, int64_t unix_time) {
  time_t t = static_cast<time_t>(unix_time);
  struct tm tm;
  ::localtime_r(&t, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "/TMRDRQ%04d%02d%02d%02d%02d%02d.DMP", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return folder + name;
}

std::string DumpFolder() { return zv::data_folder() + "/dumps"; }

uint32_t PrepareDumpFolder() { return zv::make_dirs(DumpFolder(), kDumpFolderMode); }

bool LoadMiniDumpWriter() { return true; }

int WriteMiniDumpA(int dump_type, const char *path, uint64_t thread_id,
                   const ExceptionInfo *info) {
  if (!valid_path(path)) return kDumpBadArguments;
  void *frames[kMaxFrames];
  int frame_count = stack_frames(frames, kMaxFrames);
  int status = kDumpThreadFailed;
  try {
    std::thread writer([&] {
      status = write_dump_file(dump_type, path, thread_id, info, frames, frame_count);
    });
    writer.join();
  } catch (const std::system_error &) {
    return kDumpThreadFailed;
  }
  return status;
}

ThreadAltStack::ThreadAltStack() {
  void *stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;  // the thread runs without one, as before a fault
  stack_ = stack;
  stack_t ss{};
  ss.ss_sp = stack_;
  ss.ss_size = kAltStackSize;
  installed_ = ::sigaltstack(&ss, &previous_) == 0;
}

ThreadAltStack::~ThreadAltStack() {
  if (installed_) ::sigaltstack(&previous_, nullptr);
  if (stack_ != nullptr) ::munmap(stack_, kAltStackSize);
}

int CrashDumpFilter(const ExceptionInfo *info) {
  PrepareDumpFolder();  // a failure shows as the writer's "cannot create"
  const std::string name = DumpFileName(DumpFolder(), static_cast<int64_t>(::time(nullptr)));
  WriteMiniDumpA(kDumpTypeWithHandleData, name.c_str(), current_thread_id(), info);
  return 1;
}

void InstallFatalSignalDumps() {
  PrepareDumpFolder();
  const std::string folder = DumpFolder();
  std::snprintf(g_signal_folder, sizeof g_signal_folder, "%s", folder.c_str());
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  g_utc_offset = tm.tm_gmtoff;

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
  // Nothing to load ahead for the handler: its stack walk uses the program's own unwinder.
}

}  // namespace gw
