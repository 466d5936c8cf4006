// Whole configuration files: reading with the identity of what was read, atomic replacement
// and the writers' lock. Writers of one folder's configuration files serialise on an
// exclusive advisory lock of the folder, across threads and processes, and replace a file by
// rename, so a reader always sees a whole old or a whole new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "conf_lock.h"
#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"

namespace zv::conf {

namespace {

// Configuration files are small; anything beyond this is not one.
constexpr uint64_t kMaxConfigFile = 256u * 1024u * 1024u;
constexpr uint32_t kFileTooLarge = 0x800700DFu;

FileStamp stamp_from(const struct ::stat &st) {
  FileStamp s;
  s.valid = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

std::string folder_of(const std::string &path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

uint32_t read_whole(const char *path, std::string &out, FileStamp *stamp, const char **step) {
  *step = "OpenIniFile";
  int fd = -1;
  if (const uint32_t rc = open_file(path, O_RDONLY, fd); rc != 0) return rc;
  struct ::stat st;
  *step = "GetSize";
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return hresult_from_errno(err);
  }
  if (S_ISDIR(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxConfigFile) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? 0x80070005u : kFileTooLarge;
  }
  *step = "ReadIniFile";
  out.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return hresult_from_errno(err);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  *step = "CloseIniFile";
  ::close(fd);
  if (stamp != nullptr) *stamp = stamp_from(st);
  return 0;
}

FileStamp stamp_of(const char *path) {
  struct ::stat st;
  if (!stat_path(path, st)) return FileStamp{};
  return stamp_from(st);
}

uint32_t write_whole_unlocked(const char *path, const char *data, size_t n, FileSync sync) {
  // A replaced file keeps its permissions; a new one is private (it may hold secrets).
  struct ::stat st;
  mode_t mode = stat_path(path, st) ? (st.st_mode & 07777) : 0600;
  return write_file_atomic(path, std::string_view(data, n), mode, sync);
}

uint32_t ConfWriteLock::lock(const char *path) {
  uint32_t rc = folder_.open(folder_of(path), LockedFile::Mode::kRead, /*exclusive=*/true,
                             /*wait=*/true);
  // What is missing is a folder of the path: "path not found", as a create would report.
  return rc == 0x80070002u ? 0x80070003u : rc;
}

// The whole-file read; a failure leaves the file's error, "Can't read config file" and the
// failed step on the chosen stacks, so the caller's report says which file and why.
uint32_t read_whole_reporting(const char *path, std::string &out, FileStamp *stamp, int stacks) {
  const char *step = "";
  uint32_t rc = read_whole(path, out, stamp, &step);
  if (rc == 0) return 0;
  ZMSTACK_Write(stacks, rc);
  ZMSTACK_Write(stacks, ZE_CONF_CANT_READ, path);
  return step_failed(stacks, rc, step, "ReadWholeIniFile");
}

}  // namespace zv::conf

using namespace zv::conf;

extern "C" ZV_EXPORT ResultCode ZCONF_ReadWholeIniFile(const char *path, char **text) {
  if (path == nullptr || text == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  *text = nullptr;
  std::string data;
  uint32_t rc = read_whole_reporting(path, data, nullptr, ZMSTACK_LOG);
  if (rc != 0) return rc;
  void *block = nullptr;
  rc = ZMEM_alloc(data.size() + 1, &block);
  if (ZV_FAILED(rc) || block == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_READ, path);
    return step_failed(ZMSTACK_LOG, ZV_FAILED(rc) ? rc : ZE_NO_MEMORY, "ZMEM_alloc", "ReadWholeIniFile");
  }
  std::memcpy(block, data.data(), data.size());
  static_cast<char *>(block)[data.size()] = '\0';
  *text = static_cast<char *>(block);
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_WriteWholeIniFile(const char *path, const char *text) {
  return ZCONF_WriteWholeIniFileEx(path, text, 0);
}

extern "C" ZV_EXPORT ResultCode ZCONF_WriteWholeIniFileEx(const char *path, const char *text,
                                                          uint32_t flags) {
  if (path == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  const zv::FileSync sync =
      (flags & ZCONF_UPDATE_NO_SYNC) ? zv::FileSync::kDeferred : zv::FileSync::kDurable;
  ConfWriteLock lock;
  uint32_t rc = lock.lock(path);
  if (rc == 0)
    rc = write_whole_unlocked(path, text ? text : "", text ? std::strlen(text) : 0, sync);
  if (rc != 0) ZMSTACK_Write(ZMSTACK_LOG, rc);
  return rc;
}
