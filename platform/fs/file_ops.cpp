/*
 * Carries out file operations on converted paths and turns errno into result codes. A replacing
 * write goes through a temp file in the target's own folder, and its steps run in a fixed order:
 * write, set the mode, sync if asked, close, rename, sync the folder if asked. A creating write
 * takes a name not yet in use and removes it again on failure. The two lock classes each own one
 * descriptor carrying an flock, so the lock lives exactly as long as that descriptor stays open.
 */
#include "file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "durable_watch.h"
#include "errors/win_error.h"
#include "late_release.h"
#include "path_text.h"
#include "spare_files.h"

namespace zv {

std::string folder_of(const std::string &path) {
  // Only the last "/" counts: "/a/b" gives "/a", but "/a/b/" gives "/a/b", since a trailing "/" is
  // not stripped first.
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

uint32_t fsync_folder(const std::string &fs_folder) {
  int fd = ::open(fs_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno, fs_folder.c_str());
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? 0 : hresult_from_errno(err);
}

uint32_t write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is repeated and counts nothing.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// "<target>.tmp" and six letters or digits, as mkstemp names it: open for writing in fd, its
// on-disk name in fs_temp. A spare of the folder when it keeps spares.
uint32_t open_temp(const std::string &path, const std::string &target, int &fd,
                   std::string &fs_temp) {
  // Both forms of the path are needed: keeps_spares and open_new_file get the path as the caller
  // gave it, while mkstemp and the later rename work on the on-disk name.
  if (!keeps_spares(folder_of(path))) {
    fs_temp = target + ".tmpXXXXXX";
    fd = ::mkstemp(fs_temp.data());
    return fd < 0 ? hresult_from_errno(errno, target.c_str()) : 0;
  }
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One seed per thread, mixed from process, stack address and time, so that concurrent writers
  // seldom try the same names. The seed need not be unique: a name already taken is refused and
  // the next one is tried.
  thread_local uint64_t seed = static_cast<uint64_t>(::getpid()) << 32 ^
                               reinterpret_cast<uintptr_t>(&fd) ^
                               static_cast<uint64_t>(::time(nullptr));
  uint32_t rc = 0x80070050u;
  // rc starts as "file exists" to enter the loop. Only that result tries another name; success or
  // a different error ends it at once, and after 100 taken names the caller gets 0x80070050.
  for (int attempt = 0; attempt < 100 && rc == 0x80070050u; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string suffix = ".tmp";
    // The low 16 bits are dropped because the low bits of such a multiply-and-add sequence repeat
    // after short periods. The 48 left are enough for six letters (62^6 is below 2^36). For
    // example, bits = 63 gives index 1, then 1, then zeros: ".tmpBBAAAA".
    for (uint64_t bits = seed >> 16, i = 0; i < 6; ++i, bits /= 62) suffix += kLetters[bits % 62];
    rc = open_new_file(path + suffix, fd, 0600);
    fs_temp = target + suffix;
  }
  return rc;
}

}  // namespace

uint32_t write_file_atomic(const std::string &path, std::string_view data, mode_t mode,
                           FileSync sync) {
  const bool durable = sync == FileSync::kDurable;
  const bool data_synced = durable || sync == FileSync::kDataOnly;
  const std::string target = path_to_fs(path);
  const std::string folder = folder_of(target);
  std::string tmpl;
  int fd = -1;
  uint32_t made = open_temp(path, target, fd, tmpl);
  if (made != 0) return made;
  uint32_t rc = write_all(fd, data);
  // The mode is set on the descriptor, before the target's name leads to this file, so no reader
  // meets it with the temp file's mode. Unlike a mode given to open, it is not cut by the umask.
  if (rc == 0 && ::fchmod(fd, mode) != 0) rc = hresult_from_errno(errno);
  // This has to come before the rename: otherwise a power loss could leave the target's name on a
  // file whose data never reached the disk.
  if (rc == 0 && data_synced && ::fsync(fd) != 0) rc = hresult_from_errno(errno);
  if (::close(fd) != 0 && rc == 0) rc = hresult_from_errno(errno);
  // The file replaced is freed on the release thread, not in the rename.
  const int replaced = rc == 0 ? hold_replaced(target.c_str()) : -1;
  if (rc == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0)
    rc = hresult_from_errno(errno, target.c_str());
  // Reached after a failed write or rename too, so whatever hold_replaced returned is handed on in
  // every case; it is -1 when the write had already failed.
  release_later(replaced);
  if (rc != 0) {
    ::unlink(tmpl.c_str());
    return rc;
  }
  if (!durable) return 0;
  // The rename has already happened here. An error from this step means that the new content is in
  // place but its folder entry is not known to be on disk, and the watch is not told.
  rc = fsync_folder(folder);
  if (rc == 0) note_durable(path);
  return rc;
}

uint32_t sync_file(const std::string &path) {
  const std::string fs = path_to_fs(path);
  // Reading access is enough: fsync flushes the file's changed data whichever descriptor wrote it.
  int fd = ::open(fs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? 0 : hresult_from_errno(err);
}

void start_write_back(const std::string &path) {
  int fd = ::open(path_to_fs(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: failures show in the fsync
  ::close(fd);
}

uint32_t open_file(const std::string &path, int flags, int &fd, mode_t mode) {
  const std::string fs = path_to_fs(path);
  // On failure fd is left at -1. mode matters only when flags can create the file, and the umask
  // still applies to it.
  fd = ::open(fs.c_str(), flags | O_CLOEXEC, mode);
  if (fd >= 0) return 0;
  return hresult_from_errno(errno, fs.c_str());
}

int open_native(const char *fs_name, int flags, mode_t mode) {
  return ::open(fs_name, flags | O_CLOEXEC, mode);
}

namespace {

// The common body of both creating calls; flush alone decides whether the data is synced before
// the close. A failed write, sync or close removes the new file, and the first of these errors is
// returned.
uint32_t create_file_with(const std::string &path, std::string_view data, mode_t mode, bool flush) {
  int fd = -1;
  uint32_t rc = open_new_file(path, fd, mode);
  if (rc != 0) return rc;
  rc = write_all(fd, data);
  if (rc == 0 && flush && ::fsync(fd) != 0) rc = hresult_from_errno(errno);
  if (::close(fd) != 0 && rc == 0) rc = hresult_from_errno(errno);
  if (rc != 0) ::unlink(path_to_fs(path).c_str());  // no partial file stays behind
  return rc;
}

}  // namespace

uint32_t create_new_file(const std::string &path, std::string_view data, mode_t mode) {
  return create_file_with(path, data, mode, true);
}

uint32_t create_new_file_deferred(const std::string &path, std::string_view data, mode_t mode) {
  return create_file_with(path, data, mode, false);
}

namespace {

// Reads what is left of fd into out and closes fd.
uint32_t read_and_close(int fd, std::string &out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      // What was read before the error stays in out, so a caller must look at the result before
      // using the text.
      return hresult_from_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

uint32_t read_file(const std::string &path, std::string &out) {
  const std::string fs = path_to_fs(path);
  int fd = ::open(fs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  return read_and_close(fd, out);
}

uint32_t read_file_stat(const std::string &path, std::string &out, struct ::stat &st) {
  const std::string fs = path_to_fs(path);
  int fd = ::open(fs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return hresult_from_errno(err);
  }
  out.clear();
  // The size only saves regrowing the string. Reading still goes on to the end of the file, so one
  // that grew since the fstat, or one that reports size 0, is read whole; st keeps the earlier
  // size.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  return read_and_close(fd, out);
}

uint32_t append_file_at(const std::string &path, uint64_t end, std::string_view data,
                        struct ::stat &st, mode_t mode) {
  const std::string fs = path_to_fs(path);
  const int fd = ::open(fs.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  uint32_t rc = 0;
  // With end = 100, a file of 130 bytes is cut to 100 and 20 new bytes make it 120; a file of 80
  // bytes is refused before anything is written. The seek is needed because a fresh descriptor
  // starts at offset 0.
  if (::fstat(fd, &st) != 0) {
    rc = hresult_from_errno(errno);
  } else if (static_cast<uint64_t>(st.st_size) < end) {
    rc = 0x8007000Du;
  } else if (static_cast<uint64_t>(st.st_size) > end &&
             ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
    rc = hresult_from_errno(errno);
  } else if (::lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0) {
    rc = hresult_from_errno(errno);
  }
  if (rc == 0) rc = write_all(fd, data);
  if (rc == 0 && ::fstat(fd, &st) != 0) rc = hresult_from_errno(errno);
  ::close(fd);
  return rc;
}

uint32_t rename_no_replace(const std::string &from, const std::string &to) {
  const std::string a = path_to_fs(from), b = path_to_fs(to);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: link + unlink never replaces either.
    if (::link(a.c_str(), b.c_str()) != 0) return hresult_from_errno(errno, b.c_str());
    ::unlink(a.c_str());
    return 0;
  }
  // ENOENT is put down to the source, any other error to the target, so that the error is made
  // with the likelier name.
  return hresult_from_errno(errno, errno == ENOENT ? a.c_str() : b.c_str());
}

uint32_t link_file(const std::string &from, const std::string &to) {
  const std::string a = path_to_fs(from), b = path_to_fs(to);
  if (::link(a.c_str(), b.c_str()) == 0) return 0;
  return hresult_from_errno(errno, errno == ENOENT ? a.c_str() : b.c_str());
}

bool same_file(const std::string &a, const std::string &b) {
  struct ::stat x {};
  struct ::stat y {};
  // Inode numbers are unique only within one device, so both are compared. stat follows symbolic
  // links, so a link counts as the file it leads to.
  return stat_path(a, x) && stat_path(b, y) && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

uint32_t link_or_same(const std::string &from, const std::string &to) {
  const uint32_t rc = link_file(from, to);
  // The comparison runs only after a failed link. When the target is a different file, the error
  // of the link is returned unchanged.
  return rc != 0 && same_file(from, to) ? 0 : rc;
}

uint32_t rename_replace(const std::string &from, const std::string &to) {
  const std::string a = path_to_fs(from), b = path_to_fs(to);
  const int replaced = hold_replaced(b.c_str());  // freed on the release thread
  const int rc = ::rename(a.c_str(), b.c_str());
  // Saved before release_later, whose own calls could change errno.
  const int err = errno;
  release_later(replaced);
  if (rc == 0) return 0;
  return hresult_from_errno(err, err == ENOENT ? a.c_str() : b.c_str());
}

namespace {

// Entry names of dir, sorted, as windows-1251 text; only sub-folders when dirs_only (the
// entry type is trusted, an entry of unknown type or a link is stat-ed).
uint32_t list_sorted(const std::string &dir, bool dirs_only, std::vector<std::string> &names) {
  names.clear();
  const std::string fs = path_to_fs(dir);
  DIR *d = ::opendir(fs.c_str());
  if (d == nullptr) return hresult_from_errno(errno, fs.c_str());
  while (struct dirent *e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (dirs_only && e->d_type != DT_DIR) {
      struct ::stat st;
      // Entries known to be neither folder nor link are dropped without a stat. The fstatat below
      // follows links, so a link to a folder is listed, while a dangling one fails and is left
      // out.
      if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    }
    std::string text;
    if (path_from_fs(n, text)) names.push_back(std::move(text));
  }
  ::closedir(d);
  // Sorted after the conversion, so the order is that of the windows-1251 bytes: "B" (0x42) comes
  // before "a" (0x61).
  std::sort(names.begin(), names.end());
  return 0;
}

}  // namespace

uint32_t list_dir_sorted(const std::string &dir, std::vector<std::string> &names) {
  return list_sorted(dir, false, names);
}

uint32_t list_subdirs_sorted(const std::string &dir, std::vector<std::string> &names) {
  return list_sorted(dir, true, names);
}

uint32_t make_dir(const std::string &path, mode_t mode) {
  const std::string fs = path_to_fs(path);
  if (::mkdir(fs.c_str(), mode) == 0) return 0;
  // Asks for 0x800700B7 on an existing name instead of the 0x80070050 that files give; make_dirs
  // compares against exactly this value.
  return hresult_from_errno(errno, fs.c_str(), ExistsAs::kAlreadyExists);
}

uint32_t make_dirs(const std::string &path, mode_t mode) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct ::stat st;
  // An existing level ends the recursion. With only "/x" present, "/x/y/z" goes up to "/x/y" and
  // then "/x", which is found, and on the way back "/x/y" and "/x/y/z" are made.
  if (stat_path(folder, st)) return S_ISDIR(st.st_mode) ? 0 : 0x80070003u;
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const uint32_t rc = make_dirs(folder.substr(0, slash), mode);
    if (rc != 0) return rc;
  }
  const uint32_t rc = make_dir(folder, mode);
  return rc == 0x800700B7u ? 0 : rc;  // made by someone else meanwhile
}

uint32_t remove_file(const std::string &path) {
  const std::string fs = path_to_fs(path);
  if (::unlink(fs.c_str()) == 0) return 0;
  return hresult_from_errno(errno, fs.c_str());
}

uint32_t remove_dir(const std::string &path) {
  const std::string fs = path_to_fs(path);
  if (::rmdir(fs.c_str()) == 0) return 0;
  return hresult_from_errno(errno, fs.c_str());
}

uint32_t set_mode(const std::string &path, mode_t mode) {
  const std::string fs = path_to_fs(path);
  if (::chmod(fs.c_str(), mode) == 0) return 0;
  return hresult_from_errno(errno, fs.c_str());
}

bool stat_path(const std::string &path, struct ::stat &st) {
  return ::stat(path_to_fs(path).c_str(), &st) == 0;
}

bool lstat_path(const std::string &path, struct ::stat &st) {
  return ::lstat(path_to_fs(path).c_str(), &st) == 0;
}

bool writable_path(const std::string &path) {
  // access checks against the real user ID, not the effective one; a path that does not exist
  // gives false.
  return ::access(path_to_fs(path).c_str(), W_OK) == 0;
}

LockedFile::~LockedFile() { close(); }

// The source gives up its descriptor, so its destructor cannot close it and release the lock now
// held here.
LockedFile::LockedFile(LockedFile &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LockedFile &LockedFile::operator=(LockedFile &&other) noexcept {
  // Without this test, moving an object onto itself would close its descriptor and lose the lock.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

uint32_t LockedFile::open(const std::string &path, Mode mode, bool exclusive, bool wait,
                          mode_t create_mode) {
  // The earlier file and its lock are given up first, so a failed open leaves the object closed,
  // not on the old file.
  close();
  const std::string fs = path_to_fs(path);
  int flags = O_CLOEXEC | (mode == Mode::kRead ? O_RDONLY : O_RDWR);
  // Created but not truncated: the lock is not held yet at this point, and another holder may
  // still be using the content.
  if (mode == Mode::kCreateReadWrite) flags |= O_CREAT;
  int fd = ::open(fs.c_str(), flags, create_mode);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  while (::flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    // EWOULDBLOCK arises only with LOCK_NB, that is when the caller chose not to wait.
    return err == EWOULDBLOCK ? 0x80070020u : hresult_from_errno(err);
  }
  fd_ = fd;
  return 0;
}

void LockedFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing releases the flock
    fd_ = -1;
  }
}

PathLock::~PathLock() { unlock(); }

uint32_t PathLock::lock(const std::string &path, bool wait) {
  unlock();
  // The lock sits on a side file because a rename gives the target's name to another inode, and a
  // lock on the old one would no longer keep out those who open the new one. unlock leaves the
  // side file in place: if it were deleted, two processes could hold locks on different files of
  // the same name.
  const std::string fs = path_to_fs(path) + ".lock";
  int fd = ::open(fs.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? 0x80070020u : hresult_from_errno(err);
  }
  fd_ = fd;
  return 0;
}

void PathLock::unlock() {
  // The -1 set below makes a repeated unlock, or the destructor after it, do nothing.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace zv
