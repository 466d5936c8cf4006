/*
 * Keeps a folder's descriptor and stats names against it, every route ending in the pointer
 * overload, which alone converts names.
 */
#include "folder_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "errors/win_error.h"
#include "path_text.h"

namespace zv {

folder_handle::~folder_handle() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t folder_handle::open(const std::string &dir) {
  // After a failed reopen fd_ is -1, so stat_name returns false rather than using the old folder.
  if (fd_ >= 0) ::close(fd_);
  const std::string fs = path_to_fs(dir);
  fd_ = ::open(fs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ < 0 ? hresult_from_errno(errno, fs.c_str()) : 0;
}

bool folder_handle::stat_name(const std::string &name, struct ::stat &st) const {
  // A name starting with a slash would make fstatat ignore fd_.
  if (fd_ < 0 || name.empty() || name.find('/') != std::string::npos) return false;
  return stat_at(fd_, name, st);
}

bool stat_at(int dir_fd, const std::string &name, struct ::stat &st) {
  return stat_at(dir_fd, name.c_str(), st);
}

bool stat_at(int dir_fd, const char *name, struct ::stat &st) {
  // An ASCII name is the same in the file system's form: no converted copy.
  const char *c = name;
  while (*c != '\0' && static_cast<unsigned char>(*c) < 0x80) ++c;
  // The converted temporary lives until fstatat returns; flag 0 follows links.
  return ::fstatat(dir_fd, *c == '\0' ? name : path_to_fs(name).c_str(), &st, 0) == 0;
}

}  // namespace zv
