#include "jlog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fs/path_text.h"

namespace {

// One line is cut at this size; a trace line is never allowed to grow the log unbounded.
constexpr size_t kMaxLine = 8192;

// The log is bounded: past this size the file becomes "<name>.1" (replacing the one before)
// and a new file starts, so at most two files of about this size are kept.
constexpr unsigned long long kDefaultMaxSize = 50ull * 1024 * 1024;

// Lines are gathered here and written in one go. The buffer is written out when it is full,
// when a line of level 1 (errors and main events) or without a level comes, at most
// kFlushDelay after a line was buffered, at exit, and from the fatal-signal handler, so the
// lines that explain a failure reach the file.
constexpr size_t kBufferBytes = 64 * 1024;
constexpr auto kFlushDelay = std::chrono::milliseconds(200);
constexpr unsigned kUrgentLevel = 1;

std::mutex g_mutex;
// A line waits in the buffer. Never destroyed: the flusher may still wait on it at exit.
std::condition_variable &g_pending = *new std::condition_variable;
std::string g_path;  // UTF-8 file name
int g_fd = -1;
unsigned long long g_size = 0;  // of the open file, with what is buffered for it
unsigned long long g_max_size = kDefaultMaxSize;
std::atomic<unsigned> g_mask{1};
char g_buffer[kBufferBytes];
// Bytes of whole lines in g_buffer; read without the mutex only by the signal handler.
std::atomic<size_t> g_used{0};
std::atomic<int> g_signal_fd{-1};
std::atomic<unsigned long long> g_file_writes{0};
bool g_flusher_started = false;

void write_out(const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(g_fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    g_file_writes.fetch_add(1, std::memory_order_relaxed);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Writes the buffered lines to the file (g_mutex held).
void flush_locked() {
  const size_t used = g_used.load(std::memory_order_relaxed);
  if (used == 0) return;
  if (g_fd >= 0) write_out(g_buffer, used);
  g_used.store(0, std::memory_order_release);
}

// A child process gets the log in a consistent state (no lock held by a thread it does not
// have). It starts no flusher thread of its own (threads after a fork of a threaded process
// are unsafe): its lines are written when the buffer fills, with a level-1 line, at exit and
// from the fatal-signal handler.
void before_fork() { g_mutex.lock(); }
void after_fork_in_parent() { g_mutex.unlock(); }
void after_fork_in_child() {
  g_flusher_started = true;
  g_mutex.unlock();
}

// Opens the file (g_mutex held); false when it cannot be.
bool open_file() {
  if (g_path.empty()) return false;
  g_fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  g_signal_fd.store(g_fd, std::memory_order_release);
  if (g_fd < 0) return false;
  struct stat st;
  g_size = ::fstat(g_fd, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  static const bool registered =
      std::atexit(jlog_flush) == 0 &&
      ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  (void)registered;
  return true;
}

void close_file() {
  flush_locked();
  g_signal_fd.store(-1, std::memory_order_release);
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
}

// Moves the full file aside and starts a new one (g_mutex held). When the rename fails the
// file is emptied instead: the bound holds either way.
void rotate() {
  close_file();
  const std::string kept = g_path + ".1";
  if (::rename(g_path.c_str(), kept.c_str()) != 0) {
    const int fd = ::open(g_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  open_file();
}

// Writes what waits in the buffer once it has waited kFlushDelay. The thread and the state
// it uses are never destroyed: lines may still come while the process ends.
void flusher() {
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    g_pending.wait(lock, [] { return g_used.load(std::memory_order_relaxed) > 0; });
    g_pending.wait_for(lock, kFlushDelay, [] { return false; });
    flush_locked();
  }
}

// Starts the flusher at the first buffered line (g_mutex held).
void start_flusher() {
  if (g_flusher_started) return;
  g_flusher_started = true;
  std::thread(flusher).detach();
}

// Adds one line (g_mutex held).
void put_line(const std::string &line, bool urgent) {
  if (g_fd < 0 && !open_file()) return;
  if (g_size > 0 && g_size + line.size() > g_max_size) {
    rotate();
    if (g_fd < 0) return;
  }
  g_size += line.size();
  const size_t used = g_used.load(std::memory_order_relaxed);
  if (used + line.size() > kBufferBytes) flush_locked();
  if (line.size() > kBufferBytes) {
    write_out(line.data(), line.size());
    return;
  }
  const size_t at = g_used.load(std::memory_order_relaxed);
  std::memcpy(g_buffer + at, line.data(), line.size());
  g_used.store(at + line.size(), std::memory_order_release);
  if (urgent) {
    flush_locked();
    return;
  }
  start_flusher();
  g_pending.notify_one();
}

void write_line(bool urgent, const char *prefix, const char *format, va_list args) {
  char text[kMaxLine];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  size_t len = std::min(static_cast<size_t>(n), sizeof text - 1);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char head[96];
  int h = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] %s",
                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(tv.tv_usec / 1000),
                        static_cast<long>(gettid()), prefix);
  std::string line(head, static_cast<size_t>(h));
  line.append(text, len);
  line += '\n';

  std::lock_guard<std::mutex> lock(g_mutex);
  put_line(line, urgent);
}

bool is_urgent(unsigned level) { return (level & kUrgentLevel) != 0; }

}  // namespace

extern "C" {

void vjlvl(unsigned level, const char *format, va_list args) {
  if ((level & g_mask.load(std::memory_order_relaxed)) == 0) return;
  write_line(is_urgent(level), "", format, args);
}

void jlvl(unsigned level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vjlvl(level, format, args);
  va_end(args);
}

void jln(unsigned level, unsigned long line, const char *format, ...) {
  if ((level & g_mask.load(std::memory_order_relaxed)) == 0) return;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "(%lu) ", line);
  va_list args;
  va_start(args, format);
  write_line(is_urgent(level), prefix, format, args);
  va_end(args);
}

void jlog(const char *format, ...) {
  if (g_mask.load(std::memory_order_relaxed) == 0) return;
  va_list args;
  va_start(args, format);
  write_line(true, "", format, args);
  va_end(args);
}

void set_jlog_name_ext(const char *prefix, const char *middle, const char *name) {
  std::string path = prefix ? prefix : "";
  path += middle ? middle : "";
  if (name && *name) {
    path += '_';
    path += name;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  close_file();
  g_path = zv::path_to_fs(path);
}

void set_jlog_max_size(unsigned long long bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_max_size = bytes != 0 ? bytes : kDefaultMaxSize;
}

void set_jlvl(unsigned mask) {
  // What was gathered under the old mask is written before the new one applies.
  jlog_flush();
  g_mask.store(mask, std::memory_order_relaxed);
}

unsigned get_jlvl(void) { return g_mask.load(std::memory_order_relaxed); }

void jlog_flush(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  flush_locked();
}

void jlog_flush_on_fatal_signal(void) {
  const int fd = g_signal_fd.load(std::memory_order_acquire);
  const size_t used = g_used.load(std::memory_order_acquire);
  if (fd < 0 || used == 0 || used > kBufferBytes) return;
  size_t done = 0;
  while (done < used) {
    const ssize_t n = ::write(fd, g_buffer + done, used - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  g_used.store(0, std::memory_order_release);
}

unsigned long long jlog_file_writes(void) { return g_file_writes.load(std::memory_order_relaxed); }

void get_jlog_path(char *buf, unsigned size) {
  if (buf == nullptr || size == 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::snprintf(buf, size, "%s", g_path.c_str());
}

}  // extern "C"
