// File operations of the system. Every path argument is the system's windows-1251 path text
// with "/" separators; it is converted to the UTF-8 file name before each system call.
// Results are 0 or the HRESULT form 0x8007xxxx of the Windows error number.
// What these calls create is private to the user unless a caller asks otherwise: folders
// 0700, files 0600 (the store holds decrypted mail and the user's settings).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The folder part of a path: "." when it has none, "/" for a name in the root.
std::string folder_of(const std::string &path);

// When a written file reaches the disk.
enum class FileSync {
  // Before the call returns: fsync of the temp file before the rename, fsync of the folder
  // after it.
  kDurable,
  // Left to the kernel: the temp file is renamed over the target without waiting. A crash of
  // the process still leaves the old file or the new one; after a power loss the change may
  // be missing (on ext4 the replacing rename is ordered after the file's data, so the old or
  // the new file is found). For changes that may be lost, or whose sync the caller owes
  // later (PendingSync) once its locks are released.
  kDeferred,
  // The temp file's data is synced before the rename, the folder is not: after a power loss
  // the old file or the whole new one is found, but the replacement may be missing. For a
  // replacement that a later step detects as missing and makes again.
  kDataOnly,
};

// Writes the whole file: a temp file in the same folder, renamed over the target, synced as
// sync says. A crash leaves the old file or the new one, never a part of either.
uint32_t write_file_atomic(const std::string &path, std::string_view data, mode_t mode = 0600,
                           FileSync sync = FileSync::kDurable);

// fsync of the file at path as it is now (0x80070002 when it is gone).
uint32_t sync_file(const std::string &path);

// Starts writing the file's changed data to the disk without waiting (sync_file waits); a
// file that cannot be opened is passed over, since sync_file reports it.
void start_write_back(const std::string &path);

// Creates a new file holding data, flushed to disk before the call returns. An existing file
// is never replaced (0x80070050). A file that could not be written whole is removed again.
uint32_t create_new_file(const std::string &path, std::string_view data, mode_t mode = 0600);
// create_new_file without waiting for the disk: for a file under a name that no reader takes
// as whole (a staging name renamed into place afterwards), whose sync the caller owes later.
uint32_t create_new_file_deferred(const std::string &path, std::string_view data,
                                  mode_t mode = 0600);

// Appends data to the file at path so that it starts at offset end: a file longer than end
// is cut back to end first (the torn tail of an append a crash interrupted), a missing file is
// created (mode) when end is 0. Not synced. 0x8007000D when the file is shorter than end (it
// was replaced behind the caller). st receives the file's status after the write.
uint32_t append_file_at(const std::string &path, uint64_t end, std::string_view data,
                        struct ::stat &st, mode_t mode = 0600);

// open(2) of a path with the given flags (O_CLOEXEC is always added); fd receives the
// descriptor, which the caller closes. O_CREAT | O_EXCL on an existing file gives 0x80070050.
uint32_t open_file(const std::string &path, int flags, int &fd, mode_t mode = 0600);

// open(2) of a name already in its on-disk form, without conversion: a name the desktop gave
// (a file dialog), or one built in a fatal-signal handler, where nothing may allocate
// (async-signal-safe). O_CLOEXEC is always added. The descriptor, or -1 with errno set.
int open_native(const char *fs_name, int flags, mode_t mode = 0600);

// Reads the whole file into out.
uint32_t read_file(const std::string &path, std::string &out);

// Reads the whole file into out and describes, in st, the very file that was read (fstat of
// the same descriptor), so that what was read and its identity always belong together.
uint32_t read_file_stat(const std::string &path, std::string &out, struct ::stat &st);

// Renames without ever replacing an existing target (0x80070050 when it exists).
uint32_t rename_no_replace(const std::string &from, const std::string &to);
// A second name for a file (hard link); never replaces an existing target (0x80070050).
uint32_t link_file(const std::string &from, const std::string &to);
// Whether both names are one file (same device and inode); false when either is missing.
bool same_file(const std::string &a, const std::string &b);
// link_file, but a name already there is taken when it is this very file (a step an
// interrupted run had already made).
uint32_t link_or_same(const std::string &from, const std::string &to);
// Renames from over to, replacing a file that is there; neither name's folder is synced.
uint32_t rename_replace(const std::string &from, const std::string &to);

// Names in a folder (without "." and ".."), sorted by byte value, as windows-1251 text.
// Names that have no windows-1251 form are left out.
uint32_t list_dir_sorted(const std::string &dir, std::vector<std::string> &names);

// Names of the sub-folders of a folder (links followed), sorted by byte value, as
// windows-1251 text: what the listing's entry types tell, without a stat per file; an entry
// of unknown type or a link is stat-ed.
uint32_t list_subdirs_sorted(const std::string &dir, std::vector<std::string> &names);

// Creates one folder (0x800700B7 when it exists).
uint32_t make_dir(const std::string &path, mode_t mode = 0700);

// Creates the folder and every missing folder above it, each with mode; 0 when the folder
// exists afterwards, else the error of the level that could not be made (0x80070003 when a
// level is a file).
uint32_t make_dirs(const std::string &path, mode_t mode);

// Removes a file (0x80070002 when it is not there).
uint32_t remove_file(const std::string &path);

// Removes an empty folder.
uint32_t remove_dir(const std::string &path);

// Sets the permission bits of a path.
uint32_t set_mode(const std::string &path, mode_t mode);

// stat of a path; false when it cannot be had.
bool stat_path(const std::string &path, struct ::stat &st);

// lstat of a path (a symbolic link is described, not followed); false when it cannot be had.
bool lstat_path(const std::string &path, struct ::stat &st);

// Whether this process may write the path (a file, or a folder to make and replace files in).
bool writable_path(const std::string &path);

// An open file with an advisory lock: readers shared, writers exclusive. When the lock is
// held elsewhere and waiting is not asked for, opening reports the sharing violation
// 0x80070020, as Windows would.
class LockedFile {
 public:
  enum class Mode { kRead, kReadWrite, kCreateReadWrite };
  LockedFile() = default;
  ~LockedFile();
  LockedFile(const LockedFile &) = delete;
  LockedFile &operator=(const LockedFile &) = delete;
  LockedFile(LockedFile &&other) noexcept;
  LockedFile &operator=(LockedFile &&other) noexcept;

  uint32_t open(const std::string &path, Mode mode, bool exclusive, bool wait,
                mode_t create_mode = 0600);
  void close();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Holds an exclusive advisory lock on a side lock file "<path>.lock" for a read-modify-write
// of path across processes; the target itself is replaced by rename while the lock is held.
class PathLock {
 public:
  PathLock() = default;
  ~PathLock();
  PathLock(const PathLock &) = delete;
  PathLock &operator=(const PathLock &) = delete;
  uint32_t lock(const std::string &path, bool wait = true);
  void unlock();

 private:
  int fd_ = -1;
};

}  // namespace zv
