/*
 * Gathers the descriptors of newly written files so that one flush can wait for them together.
 * create keeps a descriptor only after a whole write; flush syncs, closes and forgets them, while
 * the destructor closes leftovers without syncing. flush covers the files' data, sync_folder the
 * names in their folder.
 */
#include "file_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "durable_watch.h"
#include "errors/win_error.h"
#include "file_ops.h"
#include "path_text.h"
#include "spare_files.h"

namespace zv {
namespace {

uint32_t write_whole(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return hresult_from_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

file_batch::~file_batch() {
  for (int fd : fds_) ::close(fd);
}

uint32_t file_batch::create(const std::string &path, std::string_view data, mode_t mode) {
  int fd = -1;
  uint32_t rc = open_new_file(path, fd, mode);
  if (rc != 0) return rc;
  rc = write_whole(fd, data);
  if (rc != 0) {
    ::close(fd);
    ::unlink(path_to_fs(path).c_str());  // no partial file stays behind
    return rc;
  }
  // Write-back starts now, so that the flush of the batch mostly finds it done.
  if (!data.empty()) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  fds_.push_back(fd);
  return 0;
}

uint32_t file_batch::flush() {
  uint32_t first = 0;
  for (int fd : fds_) {
    // A failure does not end the loop: the remaining files are still synced and closed, and the
    // first error is the one returned.
    if (::fdatasync(fd) != 0 && first == 0) first = hresult_from_errno(errno);
    if (::close(fd) != 0 && first == 0) first = hresult_from_errno(errno);
  }
  fds_.clear();
  return first;
}

uint32_t sync_folder(const std::string &path) {
  const std::string fs = path_to_fs(path);
  int fd = ::open(fs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  int rc = ::fsync(fd);
  // Saved here because close may change errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return hresult_from_errno(err);
  note_durable(path);
  return 0;
}

}  // namespace zv
