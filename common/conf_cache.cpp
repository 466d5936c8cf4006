// The process-wide cache of five parsed configuration files and the file functions that
// read through it. A slot remembers the identity of the file it parsed (device, inode, size,
// modification time) and is re-read whenever the file on disk is no longer that file, so a
// change by another writer is never hidden or undone.
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "conf_lock.h"
#include "module_locks.h"

namespace zv::conf {

namespace {

constexpr int kSlots = 5;

// A non-empty path marks the slot as in use, an empty one as free. The slot owns the nodes under
// parsed, and slots are read and changed with cache_lock held.
struct ConfigCacheSlot {
  std::string path;  // as the caller gave it; compared byte for byte (Linux names are)
  ConfigNode parsed{};
  uint32_t uses = 0;
  FileStamp stamp;
};

ConfigCacheSlot *slots() {
  // Never destroyed: worker threads may still read it while the process ends.
  static auto *s = new ConfigCacheSlot[kSlots];
  return s;
}

// Frees the nodes, so a pointer that cache_find gave out for this slot must not be used
// afterwards.
void empty_slot(ConfigCacheSlot &slot) {
  ZCONF_FreeParsed(&slot.parsed);
  slot.path.clear();
  slot.uses = 0;
  slot.stamp = FileStamp{};
}

void count_use(ConfigCacheSlot &slot) {
  // The count stops at its maximum. Wrapping to 0 would make the most used slot the first to be
  // replaced.
  if (slot.uses != 0xFFFFFFFFu) ++slot.uses;
}

// Two spellings of one file, such as "/a/x.ini" and "/a//x.ini", take two slots. The test for an
// empty path keeps an empty argument from matching a free slot.
ConfigCacheSlot *slot_of(const char *path) {
  for (int i = 0; i < kSlots; ++i)
    if (!slots()[i].path.empty() && slots()[i].path == path) return &slots()[i];
  return nullptr;
}

// The first free slot, else the one with the fewest uses (the first of equals), emptied.
ConfigCacheSlot &pick_slot() {
  // With all slots taken and uses of 4, 2, 2, 7 and 9, the second slot is chosen: the strict "<"
  // keeps the earlier of equals.
  ConfigCacheSlot *best = nullptr;
  for (int i = 0; i < kSlots; ++i) {
    ConfigCacheSlot &s = slots()[i];
    if (s.path.empty()) {
      best = &s;
      break;
    }
    if (best == nullptr || s.uses < best->uses) best = &s;
  }
  empty_slot(*best);
  return *best;
}

uint32_t path_refused(const char *path, const char *caller) {
  (void)path;
  ZMSTACK_Write(ZMSTACK_LOG, 0x80070057u);
  return step_failed(ZMSTACK_LOG, 0x80070057u, "path length", caller);
}

// Reads and parses the file into the slot; the slot stays free on failure.
uint32_t load_slot(ConfigCacheSlot &slot, const char *path) {
  std::string text;
  FileStamp stamp;
  uint32_t rc = read_whole_reporting(path, text, &stamp, ZMSTACK_LOG);
  if (rc != 0) return step_failed(ZMSTACK_LOG, rc, "ReadWholeIniFile", "GetFileCashIndex");
  rc = parse_reporting(text.data(), text.size(), &slot.parsed, ZMSTACK_LOG);
  if (ZV_FAILED(rc)) {
    // A failed parse may leave some nodes behind; they are freed here so that the slot can be used
    // again.
    empty_slot(slot);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_PARSE, path);
    return step_failed(ZMSTACK_LOG, rc, "Parse", "GetFileCashIndex");
  }
  // The path is set only after reading and parsing have succeeded, because it is what marks the
  // slot as taken.
  slot.path = path;
  // This stamp comes from the opened file itself, not from a second look at the path. If the file
  // is replaced by rename during the read, the next cache_find sees a different stamp and reads
  // again.
  slot.stamp = stamp;
  return 0;
}

}  // namespace

// The module's configuration-cache lock.
std::recursive_mutex &cache_lock() { return zcom::module_lock(zcom::kConfigCacheLock); }

// The caller holds cache_lock and keeps it until it is done with *parsed, since that points into
// the slot and a later call may free it. *parsed is set only when 0 is returned.
uint32_t cache_find(const char *path, const ConfigNode **parsed) {
  if (std::strlen(path) >= ZCONF_MAX_PATH) return path_refused(path, "GetFileCashIndex");
  ConfigCacheSlot *slot = slot_of(path);
  // The file is checked on every call, also on a hit. A file that is gone has an invalid stamp,
  // which differs from the valid one stored by a read, so the reload runs and reports the open
  // error.
  if (slot != nullptr && !(stamp_of(path) == slot->stamp)) {
    // The file changed (or went) since it was cached: read it again in the same slot.
    const uint32_t uses = slot->uses;
    // load_slot parses straight into the slot, so the old nodes must go first. This also clears
    // the use count, which is why it was saved above and is put back after a successful load.
    empty_slot(*slot);
    uint32_t rc = load_slot(*slot, path);
    if (rc != 0) return rc;
    slot->uses = uses;
  } else if (slot == nullptr) {
    slot = &pick_slot();
    uint32_t rc = load_slot(*slot, path);
    if (rc != 0) return rc;
  }
  count_use(*slot);
  *parsed = &slot->parsed;
  return 0;
}

// Takes over the nodes of *parsed in every case: a path too long to be cached has them freed
// instead. The caller holds cache_lock.
void cache_store(const char *path, ConfigNode *parsed, const FileStamp &stamp) {
  if (std::strlen(path) >= ZCONF_MAX_PATH) {
    ZCONF_FreeParsed(parsed);
    return;
  }
  ConfigCacheSlot *slot = slot_of(path);
  // A slot that already holds this path keeps its use count; a newly picked one starts from 0.
  if (slot == nullptr) slot = &pick_slot();
  ZCONF_FreeParsed(&slot->parsed);
  // Only the head is copied, which moves the whole chain into the slot. The caller's head is then
  // reset, so freeing it later does not touch the cached nodes.
  slot->parsed = *parsed;
  *parsed = ConfigNode{};
  slot->path = path;
  slot->stamp = stamp;
  count_use(*slot);
}

void cache_clear() {
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  for (int i = 0; i < kSlots; ++i) empty_slot(slots()[i]);
}

// Hands out copies made under the lock. A free slot gives an empty path and 0 uses; an index
// outside 0 to 4 gives false and leaves both outputs alone.
bool cache_slot_info(int i, std::string *path, uint32_t *uses) {
  if (i < 0 || i >= kSlots) return false;
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  *path = slots()[i].path;
  *uses = slots()[i].uses;
  return true;
}

}  // namespace zv::conf

using namespace zv::conf;

namespace {

uint32_t bad_argument() {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
  return ZE_GENERAL_EMPTY;
}

}  // namespace

extern "C" ZV_EXPORT ResultCode ZCONF_ReadFile(const ConfigServer *server, const char *path,
                                               char *buffer, uint32_t *length) {
  if (path == nullptr || length == nullptr) return bad_argument();
  if (server != nullptr) return remote_read_file(server, path, buffer, length);
  // Held until the text is assembled, because parsed points into a cache slot that another thread
  // could otherwise empty.
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  const ConfigNode *parsed = nullptr;
  uint32_t rc = cache_find(path, &parsed);
  if (rc != 0) return step_failed(ZMSTACK_LOG, rc, "GetFileCashIndex", "ZCONF_ReadFile");
  // Kept from before the call, since ZCONF_Assemble may change *length. A capacity of 0 is a
  // question for the needed size, so its "buffer too small" answer is returned without a step
  // entry.
  const uint32_t capacity = *length;
  rc = ZCONF_Assemble(parsed, buffer, length);
  if (ZV_FAILED(rc) && !(rc == ZE_CONF_BUFFER && capacity == 0))
    return step_failed(ZMSTACK_LOG, rc, "ZCONF_Assemble", "ZCONF_ReadFile");
  return rc;
}

extern "C" ZV_EXPORT ResultCode ZCONF_WriteFile(const ConfigServer *server, const char *path,
                                                const char *text, uint32_t length) {
  if (path == nullptr) return bad_argument();
  if (text == nullptr) text = "";
  if (server != nullptr) return remote_write_file(server, path, text, length);
  // The local branch takes the text up to its terminator; length is passed on only to the remote
  // call.
  const size_t n = std::strlen(text);
  // Only a text that parses is written: the file must stay readable by every reader.
  ConfigNode parsed{};
  // Parsing comes before both locks, so a text that is refused never waits for them and leaves the
  // file and the cache untouched.
  uint32_t rc = parse_reporting(text, n, &parsed, ZMSTACK_LOG);
  if (ZV_FAILED(rc)) {
    ZCONF_FreeParsed(&parsed);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_PARSE, path);
    return step_failed(ZMSTACK_LOG, rc, "Parse", "ZCONF_WriteFile");
  }
  // The order is the cache lock first, then the folder lock. Other code that needs both must take
  // them in this order, or two threads can block each other.
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  ConfWriteLock lock;
  rc = lock.lock(path);
  if (rc == 0) rc = write_whole_unlocked(path, text, n);
  if (rc != 0) {
    ZCONF_FreeParsed(&parsed);
    ZMSTACK_Write(ZMSTACK_LOG, rc);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_WRITE, path);
    return step_failed(ZMSTACK_LOG, rc, "WriteWholeIniFile", "ZCONF_WriteFile");
  }
  // The folder lock is still held here, so no writer that respects it can replace the file between
  // the write and stamp_of. The next read is then served from the tree parsed above.
  cache_store(path, &parsed, stamp_of(path));
  ZCONF_FreeParsed(&parsed);
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_GetString(const ConfigServer *server, const char *path,
                                                const char *section, const char *key,
                                                uint32_t key_type, char *buffer,
                                                uint32_t *length) {
  if (path == nullptr || section == nullptr || key == nullptr || length == nullptr)
    return bad_argument();
  if (server != nullptr)
    return remote_get_string(server, path, section, key, key_type, buffer, length);
  // Covers the lookup as well as the search, since the value is copied out of the cached nodes.
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  const ConfigNode *parsed = nullptr;
  uint32_t rc = cache_find(path, &parsed);
  if (rc != 0) return step_failed(ZMSTACK_LOG, rc, "GetFileCashIndex", "ZCONF_GetString");
  rc = lookup_reporting(parsed, section, key, key_type, buffer, length, 0, ZMSTACK_LOG);
  if (ZV_FAILED(rc)) return step_failed(ZMSTACK_LOG, rc, "GetStringFromParsed", "ZCONF_GetString");
  return rc;
}

extern "C" ZV_EXPORT ResultCode ZCONF_GetULONG(const ConfigServer *server, const char *path,
                                               const char *section, const char *key,
                                               uint32_t *value) {
  if (path == nullptr || section == nullptr || key == nullptr || value == nullptr)
    return bad_argument();
  if (server != nullptr) return remote_get_ulong(server, path, section, key, value);
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  const ConfigNode *parsed = nullptr;
  uint32_t rc = cache_find(path, &parsed);
  if (rc != 0) return step_failed(ZMSTACK_LOG, rc, "GetFileCashIndex", "ZCONF_GetULONG");
  // get_ulong is given the stack and this function's name for its own entries, so its result is
  // returned without another step entry.
  return get_ulong(parsed, section, key, value, ZMSTACK_LOG, "ZCONF_GetULONG");
}

extern "C" ZV_EXPORT ResultCode ZCONF_GetBin(const ConfigServer *server, const char *path,
                                             const char *section, const char *key, BYTE *buffer,
                                             uint32_t *length) {
  if (path == nullptr || section == nullptr || key == nullptr || length == nullptr)
    return bad_argument();
  if (server != nullptr) return remote_get_bin(server, path, section, key, buffer, length);
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  const ConfigNode *parsed = nullptr;
  uint32_t rc = cache_find(path, &parsed);
  if (rc != 0) return step_failed(ZMSTACK_LOG, rc, "GetFileCashIndex", "ZCONF_GetBin");
  return get_bin(parsed, section, key, buffer, length, ZMSTACK_LOG, "ZCONF_GetBin");
}
