// The current log file: its name by period (with the number search of period 1), the open
// that meets other writers' locks with retries, the header of a new file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
  // One attempt. `created` tells whether this open made the file.
  uint32_t open_once(const std::string &fs_path, bool &created) {
    created = true;
    int fd = ::open(fs_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(fs_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return zv::hresult_from_errno(errno, fs_path.c_str());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? 0x80070020u : zv::hresult_from_errno(err);
    }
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
                         bool &created) {
  const std::string fs_path = zv::path_to_fs(path);
  uint32_t attempts = p.repeat_count > 1 ? p.repeat_count : 1;
  uint32_t rc = 0;
  for (uint32_t i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(p.repeat_delay));
    rc = file.open_once(fs_path, created);
    if (rc != 0x80070020u) return rc;
  }
  return rc;
}

}  // namespace

uint32_t append_lines(const OwnedParams &p, const struct tm &when, const std::string *lines,
                      size_t count) {
  if (!p.has_file_name) return ZE_GENERAL_EMPTY;
  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
  uint32_t n = 1;
  if (p.update_period == 1) {
    uint32_t rc = find_last_log_number(p, n);
    if (rc != 0) return rc;
  }
  const std::string path = log_file_name(p.file_name, p.update_period, when, n);
  LogFile file;
  bool created = false;
  uint32_t rc = open_with_retry(p, path, file, created);
  if (rc != 0) return rc;
  if (created) {
    if (const std::string *h = p.header(GetLangID() == 1)) {
      if ((rc = file.write(*h + "\n")) != 0) return rc;
    }
  }
  for (size_t i = 0; i < count; ++i)
    if ((rc = file.write(lines[i])) != 0) return rc;
  return 0;
}

uint32_t computer_name(std::string &out) {
  char name[261];
  if (::gethostname(name, sizeof name - 1) != 0) return zv::hresult_from_errno(errno);
  name[sizeof name - 1] = '\0';
  out = name;
  return 0;
}

}  // namespace zv::log
