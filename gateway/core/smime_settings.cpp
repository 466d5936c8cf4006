/*
 * Keeps the numbers of the last file read together with that file's version, and hands them out
 * while a fresh stat shows the same version. Otherwise the file is parsed again and both are
 * replaced under one mutex. There is room for one path, so callers alternating between two would
 * parse each time.
 */
#include "core/smime_settings.h"

#include <sys/stat.h>

#include <mutex>

#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "zcom_base.h"

namespace {

struct file_version {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec ctime = {}, mtime = {};

  // The change time also catches a rewrite that keeps the size and sets the modification time
  // back.
  bool same(const file_version &o) const {
    return path == o.path && device == o.device && inode == o.inode && size == o.size &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::mutex g_mutex;
file_version g_version;  // of the kept numbers; size -1: none kept
smime_settings g_kept;

bool version_of(const std::string &path, file_version &v) {
  struct ::stat st;
  if (!zv::stat_path(path, st)) return false;
  v.path = path;
  v.device = st.st_dev;
  v.inode = st.st_ino;
  v.size = st.st_size;
  v.ctime = st.st_ctim;
  v.mtime = st.st_mtim;
  return true;
}

// Stops at the first key that fails, leaving out partly filled; the caller therefore passes a
// local.
bool read_numbers(const std::string &path, smime_settings &out) {
  conf_file cf(path.c_str());
  if (ZV_FAILED(uint32_t(cf.status))) return false;
  const char kSection[] = "TmrSmime";
  return !ZV_FAILED(cf.GetULONG(kSection, "InputMessageFlags", &out.InputMessageFlags)) &&
         !ZV_FAILED(cf.GetULONG(kSection, "OutputMessageFlags", &out.OutputMessageFlags)) &&
         !ZV_FAILED(cf.GetULONG(kSection, "InSaveType", &out.InSaveType)) &&
         !ZV_FAILED(cf.GetULONG(kSection, "NotifyFlags", &out.NotifyFlags));
}

}  // namespace

bool cached_smime_settings(const std::string &path, smime_settings &out) {
  file_version now;
  if (path.empty() || !version_of(path, now)) return false;
  // Held during the parse as well, so version and numbers change as a pair.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_version.size >= 0 && g_version.same(now)) {
    out = g_kept;
    return true;
  }
  smime_settings read;
  if (!read_numbers(path, read)) {
    ZMSTACK_Clear(3);
    // Back to size -1, so the next call parses again instead of serving older numbers.
    g_version = file_version();
    return false;
  }
  // A file changed while it was read is read again next time: its version before the read
  // is the one kept.
  g_version = now;
  g_kept = read;
  out = read;
  return true;
}
