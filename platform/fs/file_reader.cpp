/*
 * Opens a file and reads it at explicit offsets, so that no read depends on a file position left
 * by another. Opening again closes the earlier descriptor first, and a failed open leaves the
 * reader closed.
 */
#include "fs/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "errors/win_error.h"
#include "fs/path_text.h"

namespace zv {

uint32_t open_described(const std::string &path, int &fd, struct ::stat &st) {
  const std::string fs = path_to_fs(path);
  fd = ::open(fs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hresult_from_errno(errno, fs.c_str());
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fd = -1;
    return hresult_from_errno(err, fs.c_str());
  }
  return 0;
}

file_reader::~file_reader() { close(); }

uint32_t file_reader::open(const std::string &path, struct ::stat &st) {
  close();
  return open_described(path, fd_, st);
}

uint32_t file_reader::read_at(uint64_t offset, char *buf, size_t size, size_t &got) const {
  got = 0;
  for (;;) {
    // May return fewer bytes than size; a caller goes on at offset + got until got is 0.
    const ssize_t n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return hresult_from_errno(errno);
  }
}

void file_reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zv
