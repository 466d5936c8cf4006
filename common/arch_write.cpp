// ZARCH_WriteToArchive: a buffer as a new file in a month or day folder, never overwriting.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "log_clock.h"
#include "log_params.h"
#include "module_locks.h"
#include "zcom_log.h"

namespace zv::arch {
namespace {

// Together with the terminator such a path fills 260 bytes, the most that ZARCH_WriteToArchive
// copies into out_path.
constexpr size_t kPathLimit = 260;  // out_path holds a path of at most 259 characters
// Bounds the search for a free name. If the name with "~100000" is taken as well, the caller gets
// the file-exists code 0x80070050.
constexpr int kMaxTildes = 100000;

// A name that stays inside its folder: no "/", no control bytes, not "." or "..".
bool plain_name(const char *name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // Bytes are compared unsigned, so those of 0x80 and above (UTF-8 letters) do not turn negative
  // and fail the 0x20 test.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    if (*p == '/' || *p < 0x20 || *p == 0x7F) return false;
  return true;
}

bool gmt_wanted() {
  // The lock is held while the parameters are read through the pointer. With no parameters set the
  // answer is false.
  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
  const zv::log::OwnedParams *p = zv::log::module_params();
  return p != nullptr && p->is_gmt;
}

uint32_t write_new_file(const std::string &path, const void *data, size_t length) {
  if (path.size() >= kPathLimit) return 0x800700CEu;  // the name is too long
  return zv::create_new_file(path, std::string_view(static_cast<const char *>(data), length));
}

// The candidate with "~k" before the extension of name (the last "." of the name).
std::string with_tilde(const std::string &group, const std::string &name, int k) {
  // Only the last dot counts: "report.tar.gz" with k = 2 gives "report.tar~2.gz", and "README"
  // with k = 1 gives "README~1".
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  return group + stem + "~" + std::to_string(k) + ext;
}

}  // namespace
}  // namespace zv::arch

extern "C" ZV_EXPORT ResultCode ZARCH_WriteToArchive(const char *folder, const char *name,
                                                     const void *data, int length,
                                                     int grouping, char *out_path) {
  using namespace zv::arch;
  struct tm when = zv::log::calendar(zv::log::now(), gmt_wanted());
  if (folder == nullptr || folder[0] == '\0') return ZE_ARCH_BAD_FOLDER;
  if (name == nullptr || name[0] == '\0') return ZE_ARCH_BAD_NAME;
  if (!plain_name(name)) {
    ZMSTACK_Write(1, ZE_ARCH_BAD_NAME);
    return ZE_ARCH_BAD_NAME;
  }
  // Null data with length 0 is accepted and makes an empty file.
  if (length < 0 || (data == nullptr && length > 0) || out_path == nullptr) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  // The folder is known to be non-empty here, which back() needs. For 5 March 2024, "/arch"
  // becomes "/arch/202403/" by month and "/arch/20240305/" by day.
  std::string group = folder;
  if (group.back() != '/') group += '/';
  char part[48];
  if (grouping == ZARCH_GROUP_MONTH)
    std::snprintf(part, sizeof part, "%04d%02d/", when.tm_year + 1900, when.tm_mon + 1);
  else if (grouping == ZARCH_GROUP_DAY)
    std::snprintf(part, sizeof part, "%04d%02d%02d/", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday);
  else {
    ZMSTACK_Write(1, ZE_ARCH_BAD_GROUPING);
    return ZE_ARCH_BAD_GROUPING;
  }
  group += part;

  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kArchiveLock));
  const size_t size = static_cast<size_t>(length);
  std::string path = group + name;
  uint32_t rc = write_new_file(path, data, size);
  if (rc == 0x80070003u) {  // the group folder is not there yet: one level
    uint32_t made = zv::make_dir(group.substr(0, group.size() - 1));
    // 0x800700B7 means the folder already exists: another process made it after the first try, so
    // the write goes on.
    if (made != 0 && made != 0x800700B7u) {
      ZMSTACK_Write(1, made);
      return made;
    }
    rc = write_new_file(path, data, size);
  }
  // Only "file exists" asks for another name. A different failure, such as a path grown past the
  // limit by its suffix, ends the loop and is reported.
  for (int k = 1; rc == 0x80070050u && k <= kMaxTildes; ++k) {
    path = with_tilde(group, name, k);
    rc = write_new_file(path, data, size);
  }
  if (rc != 0) {
    ZMSTACK_Write(1, rc);
    return rc;
  }
  // out_path is written only on success, and holds the name really used, with its "~k" if one was
  // needed.
  std::memcpy(out_path, path.c_str(), path.size() + 1);
  return 0;
}
