// The shared parsed copy across opens: read again only when the file changed.
#include <sys/stat.h>

#include <cstring>

#include "fs/file_age.h"
#include "fs/file_ops.h"
#include "kv_state.h"

namespace tmrkv {

namespace {

FileId identify(const char *path) {
  struct ::stat st;
  if (!zv::stat_path(path, st)) return FileId{};
  return FileId{true,
                uint64_t(st.st_dev),
                uint64_t(st.st_ino),
                int64_t(st.st_size),
                zv::time_ns(st.st_mtim),
                zv::time_ns(st.st_ctim)};
}

ResultCode apply_all(ConfigNode *head, const std::vector<Edit> &edits) {
  for (const Edit &e : edits)
    if (ResultCode rc = apply(head, e); ZV_FAILED(rc)) return rc;
  return 0;
}

// Reads and parses the file into the shared copy (a missing file leaves it empty), then
// replays changes that an earlier failed write still holds.
ResultCode load_shared(State &s, bool present) {
  ZCONF_FreeParsed(&s.shared);
  ++s.loads;
  if (present) {
    char *text = nullptr;
    ResultCode rc = ZCONF_ReadWholeIniFile(s.path, &text);
    if (ZV_FAILED(rc)) return rc;
    rc = ZCONF_Parse(text, uint32_t(std::strlen(text)), &s.shared);
    ZMEM_free(text);
    if (ZV_FAILED(rc)) {
      ZCONF_FreeParsed(&s.shared);
      return rc;
    }
  }
  return apply_all(&s.shared, s.pending);
}

}  // namespace

ResultCode load_if_changed(State &s, const char *read_path) {
  // The identity is taken before the read: a change while reading gives the file a later
  // time, and the next first open reads it again.
  const FileId id = identify(s.path);
  if (s.kept && std::strcmp(s.path, read_path) == 0 && id == s.read_id) return 0;
  s.kept = false;
  ResultCode rc = load_shared(s, id.present);
  // A file changed just before it was read may change again without a new time stamp: its
  // copy is not kept, and each first open reads it again.
  const int64_t aged_before = zv::settled_before_ns();
  s.read_id = id;
  s.keepable = ZV_SUCCEEDED(rc) && s.pending.empty() &&
               (!id.present || (id.mtime_ns < aged_before && id.ctime_ns < aged_before));
  return rc;
}

void release_shared(State &s, bool untouched) {
  s.kept = untouched && s.keepable && s.pending.empty() && !s.modified;
  if (!s.kept) ZCONF_FreeParsed(&s.shared);
}

uint64_t file_loads() {
  State &s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.loads;
}

}  // namespace tmrkv
