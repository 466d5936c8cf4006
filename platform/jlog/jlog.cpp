#include "jlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "fs/path_text.h"

namespace {

// One line is cut at this size; a trace line is never allowed to grow the log unbounded.
constexpr size_t kMaxLine = 8192;

// The log is bounded: past this size the file becomes "<name>.1" (replacing the one before)
// and a new file starts, so at most two files of about this size are kept.
constexpr unsigned long long kDefaultMaxSize = 50ull * 1024 * 1024;

std::mutex g_mutex;
std::string g_path;  // UTF-8 file name
int g_fd = -1;
unsigned long long g_size = 0;  // of the open file
unsigned long long g_max_size = kDefaultMaxSize;
std::atomic<unsigned> g_mask{1};

// Opens the file (g_mutex held); false when it cannot be.
bool open_file() {
  if (g_path.empty()) return false;
  g_fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_fd < 0) return false;
  struct stat st;
  g_size = ::fstat(g_fd, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  return true;
}

// Moves the full file aside and starts a new one (g_mutex held). When the rename fails the
// file is emptied instead: the bound holds either way.
void rotate() {
  ::close(g_fd);
  g_fd = -1;
  const std::string kept = g_path + ".1";
  if (::rename(g_path.c_str(), kept.c_str()) != 0) {
    const int fd = ::open(g_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  open_file();
}

void write_line(const char *prefix, const char *format, va_list args) {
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
  if (g_fd < 0 && !open_file()) return;
  if (g_size > 0 && g_size + line.size() > g_max_size) {
    rotate();
    if (g_fd < 0) return;
  }
  const ssize_t written = ::write(g_fd, line.data(), line.size());
  if (written > 0) g_size += static_cast<unsigned long long>(written);
}

}  // namespace

extern "C" {

void vjlvl(unsigned level, const char *format, va_list args) {
  if ((level & g_mask.load(std::memory_order_relaxed)) == 0) return;
  write_line("", format, args);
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
  write_line(prefix, format, args);
  va_end(args);
}

void jlog(const char *format, ...) {
  if (g_mask.load(std::memory_order_relaxed) == 0) return;
  va_list args;
  va_start(args, format);
  write_line("", format, args);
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
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_path = zv::path_to_fs(path);
}

void set_jlog_max_size(unsigned long long bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_max_size = bytes != 0 ? bytes : kDefaultMaxSize;
}

void set_jlvl(unsigned mask) { g_mask.store(mask, std::memory_order_relaxed); }

unsigned get_jlvl(void) { return g_mask.load(std::memory_order_relaxed); }

void get_jlog_path(char *buf, unsigned size) {
  if (buf == nullptr || size == 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::snprintf(buf, size, "%s", g_path.c_str());
}

}  // extern "C"
