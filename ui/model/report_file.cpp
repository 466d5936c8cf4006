/*
 * Writes a report to disk under an exclusive lock and adapts a stored file filter for the save
 * dialog. Failures come back as errno values, not as exceptions.
 */
#include "model/report_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "fs/file_ops.h"

namespace tmrui {

int save_report(const std::string &path, const std::string &report) {
  // The name comes from the save dialog, already in its on-disk form.
  const int fd = zv::open_native(path.c_str(), O_WRONLY | O_CREAT, 0644);
  // Opened without O_TRUNC on purpose: the file is emptied only once the lock is held, so a report
  // another writer is busy with is not wiped. LOCK_NB makes a held lock an immediate error instead
  // of a wait.
  if (fd < 0) return errno;
  int error = 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) error = errno;
  size_t done = 0;
  while (error == 0 && done < report.size()) {
    const ssize_t n = ::write(fd, report.data() + done, report.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, so the loop goes on from done. A result of 0 sets
    // no errno and is turned into EIO, or the loop would never end.
    if (n <= 0) error = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  // Closing also releases the lock. Its error counts only if nothing failed earlier, so the first
  // cause is the one returned.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string save_filter_for_wx(const std::string &filter) {
  std::string out = filter;
  while (!out.empty() && out.back() == '|') out.pop_back();
  return out;
}

}  // namespace tmrui
