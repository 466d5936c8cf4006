// The current log file: its name by period (with the number search of period 1), the open
// that meets other writers' locks with retries, its folder made when missing, the header of a
// new file, and the outage of the process's own log told on the console and then in the log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "log_line.h"
#include "log_sink.h"
#include "module_locks.h"

namespace zv::log {
namespace {

constexpr uint64_t kFourGigabytes = 0x100000000ull;

void split_prefix(const std::string &file_name, std::string &folder, std::string &prefix) {
  auto slash = file_name.rfind('/');
  folder = slash == std::string::npos ? "." : file_name.substr(0, slash + 1);
  prefix = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
}

// The number of the current period-1 file: the highest number found, or the next one when
// that file is full. 1 when there is none.
uint32_t find_last_log_number(const OwnedParams &p, uint32_t &n) {
  n = 1;
  std::string folder, prefix;
  split_prefix(p.file_name, folder, prefix);
  std::vector<std::string> names;
  uint32_t rc = zv::list_dir_sorted(folder, names);
  if (rc == 0x80070002u || rc == 0x80070003u) return 0;  // nothing found
  if (rc != 0) return rc;
  for (const auto &name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    auto number = log_file_number(std::string_view(name).substr(prefix.size()));
    if (!number || *number < n) continue;
    n = *number;
    struct ::stat st {};
    std::string path = (folder == "." ? "" : folder) + name;
    if (zv::stat_path(path, st) && S_ISREG(st.st_mode) &&
        (static_cast<uint64_t>(st.st_size) >= p.max_file_size ||
         static_cast<uint64_t>(st.st_size) >= kFourGigabytes))
      n = *number + 1;
  }
  return 0;
}

// An open log file, writable, holding the exclusive advisory lock of a writer.
class LogFile {
 public:
  ~LogFile() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // One attempt. `fresh` tells whether the file is still empty once this writer holds its
  // lock: then this writer owes the header. Deciding by the size under the lock, not by who
  // created the file, keeps exactly one header when two processes create the file at once
  // (the creator may lose the lock race, retry, and find the file existing).
  uint32_t open_once(const std::string &path, bool &fresh) {
    fresh = false;
    int fd = -1;
    if (const uint32_t rc = zv::open_file(path, O_WRONLY | O_APPEND | O_CREAT, fd, 0644); rc != 0)
      return rc;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? 0x80070020u : zv::hresult_from_errno(err);
    }
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return zv::hresult_from_errno(err);
    }
    fresh = st.st_size == 0;
    fd_ = fd;
    return 0;
  }
  uint32_t write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return zv::hresult_from_errno(errno);
      }
      done += static_cast<size_t>(n);
    }
    return 0;
  }

 private:
  int fd_ = -1;
};

// Opens with retries while another writer holds the file (sharing violation).
uint32_t open_with_retry(const OwnedParams &p, const std::string &path, LogFile &file,
                         bool &fresh) {
  uint32_t attempts = p.repeat_count > 1 ? p.repeat_count : 1;
  uint32_t rc = 0;
  for (uint32_t i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(p.repeat_delay));
    rc = file.open_once(path, fresh);
    if (rc != 0x80070020u) return rc;
  }
  return rc;
}

// The process's own event log while it cannot be written: what was lost since when, so the
// person hears of it once on the console when it starts and the log itself tells of the gap
// when it can be written again. Guarded by the event-log lock.
struct Outage {
  uint64_t lines = 0;
  uint32_t code = 0;
  struct tm since {};

  void record(const std::string &path, uint32_t rc, const struct tm &when, size_t count) {
    if (lines == 0) {
      code = rc;
      since = when;
      std::fprintf(stderr, "The event log cannot be written: %s (error 0x%X)\n",
                   zv::path_to_fs(path).c_str(), rc);
      std::fflush(stderr);
    }
    lines += count;
  }

  // The line that tells of the gap, in the log's own format.
  std::string notice(const OwnedParams &p, const struct tm &when) const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%llu lines could not be written to the event log from %02d.%02d.%04d "
                  "%02d:%02d:%02d on",
                  static_cast<unsigned long long>(lines), since.tm_mday, since.tm_mon + 1,
                  since.tm_year + 1900, since.tm_hour, since.tm_min, since.tm_sec);
    std::string host;
    computer_name(host);
    return log_line(when, p.delimiter, host, p.module, severity_word(1, GetLangID() == 1), code,
                    text);
  }
};

Outage &own_outage() {
  static Outage *outage = new Outage;  // never destroyed: writers may run at process exit
  return *outage;
}

// The folder part of a log file's path, without its last "/"; empty when there is none.
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Opens the current file (the process's own log, the one with `outage`, making its missing
// folder), writes the header of a fresh file, the outage notice when one is owed, and the lines.
// `path` names the file.
uint32_t write_lines(const OwnedParams &p, const struct tm &when, const std::string *lines,
                     size_t count, Outage *outage, std::string &path) {
  path = p.file_name;
  uint32_t n = 1;
  if (p.update_period == 1) {
    uint32_t rc = find_last_log_number(p, n);
    if (rc != 0) return rc;
  }
  path = log_file_name(p.file_name, p.update_period, when, n);
  LogFile file;
  bool fresh = false;
  uint32_t rc = open_with_retry(p, path, file, fresh);
  if ((rc == 0x80070002u || rc == 0x80070003u) && outage != nullptr && !folder_of(path).empty()) {
    // The process's own log makes its folder, private to the user (the log holds addresses
    // and subjects); a caller's log is written where the caller prepared it.
    if (zv::make_dirs(folder_of(path), 0700) == 0) rc = open_with_retry(p, path, file, fresh);
  }
  if (rc != 0) return rc;
  if (fresh) {
    if (const std::string *h = p.header(GetLangID() == 1)) {
      if ((rc = file.write(*h + "\n")) != 0) return rc;
    }
  }
  if (outage != nullptr && outage->lines != 0) {
    if ((rc = file.write(outage->notice(p, when))) != 0) return rc;
    *outage = Outage();
  }
  for (size_t i = 0; i < count; ++i)
    if ((rc = file.write(lines[i])) != 0) return rc;
  return 0;
}

}  // namespace

uint32_t append_lines(const OwnedParams &p, const struct tm &when, const std::string *lines,
                      size_t count) {
  if (!p.has_file_name) return ZE_GENERAL_EMPTY;
  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
  // Only the process's own log reports its outages; a caller's log gets its code back.
  Outage *outage = &p == module_params() ? &own_outage() : nullptr;
  std::string path;
  uint32_t rc = write_lines(p, when, lines, count, outage, path);
  if (rc != 0 && outage != nullptr) outage->record(path, rc, when, count);
  return rc;
}

void forget_outage() {
  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
  own_outage() = Outage();
}

uint32_t computer_name(std::string &out) {
  char name[261];
  if (::gethostname(name, sizeof name - 1) != 0) return zv::hresult_from_errno(errno);
  name[sizeof name - 1] = '\0';
  out = name;
  return 0;
}

}  // namespace zv::log
