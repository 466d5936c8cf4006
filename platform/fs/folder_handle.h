// An open folder whose names are stat'ed relative to its handle: no full path built and
// walked per name. Used by several threads at once once open (stat_name is const).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zv {

class folder_handle {
 public:
  folder_handle() = default;
  ~folder_handle();
  folder_handle(const folder_handle &) = delete;
  folder_handle &operator=(const folder_handle &) = delete;

  // Opens dir (windows-1251 path text). 0 or the error of opening it.
  uint32_t open(const std::string &dir);
  // stat of a name of the folder (windows-1251 text, no separator); false when it cannot be
  // had or the folder is not open.
  bool stat_name(const std::string &name, struct ::stat &st) const;

 private:
  int fd_ = -1;
};

// stat of a name of the folder open as dir_fd (windows-1251 text, no separator checked by the
// caller); false when it cannot be had.
bool stat_at(int dir_fd, const std::string &name, struct ::stat &st);
// The same for a name ending in a zero byte.
bool stat_at(int dir_fd, const char *name, struct ::stat &st);

}  // namespace zv
