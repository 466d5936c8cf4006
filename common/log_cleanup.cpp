// ZLOG_DeleteOldLogs: removes log files older than [Log] DeleteFilePeriod days.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "log_clock.h"
#include "log_params.h"
#include "zcom_conf.h"
#include "zcom_log.h"

namespace zv::log {
namespace {

constexpr uint32_t kTextLimit = 1024;

// Removes the regular files of folder whose names begin with prefix and whose last write lies
// more than max_age seconds before now. Symbolic links and folders are left alone.
void delete_older(const std::string &folder, const std::string &prefix, time_t max_age) {
  std::vector<std::string> names;
  if (zv::list_dir_sorted(folder, names) != 0) return;
  const time_t limit = now() - max_age;
  for (const auto &name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + name;
    struct ::stat st {};
    if (!zv::lstat_path(path, st) || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime < limit) zv::remove_file(path);  // failures are ignored
  }
}

}  // namespace
}  // namespace zv::log

extern "C" ZV_EXPORT ResultCode ZLOG_DeleteOldLogs(const char *config_path) {
  if (config_path == nullptr) return ZE_GENERAL_EMPTY;
  char file_name[zv::log::kTextLimit];
  uint32_t length = sizeof file_name;
  uint32_t rc = ZCONF_ReadString(config_path, "Log", "FileName", ZCONF_TYPE_NONE, file_name,
                                 &length);
  if (ZV_FAILED(rc)) return rc;
  uint32_t days = 0;
  if (ZV_FAILED(ZCONF_ReadULONG(config_path, "Log", "DeleteFilePeriod", &days)) || days == 0)
    return 0;
  // An empty prefix would match every file of the log folder: delete nothing then.
  if (file_name[0] == '\0') return 0;
  const std::string name = zv::log::resolve_file_name(file_name, config_path);
  auto slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "./" : name.substr(0, slash + 1);
  std::string prefix = slash == std::string::npos ? name : name.substr(slash + 1);
  zv::log::delete_older(folder, prefix, static_cast<time_t>(days) * 86400);
  return 0;
}
