// Read-modify-write of configuration files. Everything that changes one key of a file
// works on the file as it is now: under the writers' lock it reads and parses the current
// file, applies the change and replaces the file atomically, so concurrent writers of
// different keys (other threads, other processes) never undo each other.
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "conf_lock.h"

namespace zv::conf {

namespace {

// Reads and parses the current file into head; a missing file is an empty configuration.
uint32_t parse_current(const char *path, ConfigNode *head) {
  // On failure the head may hold the nodes parsed so far; update_file frees them.
  std::string text;
  const char *step = "";
  uint32_t rc = read_whole(path, text, nullptr, &step);
  // Returning success with an untouched, empty head lets the first change to a file create it.
  if (rc == 0x80070002u) return 0;
  if (rc != 0) {
    // Entries go from the innermost cause outwards: the system code, the path, then the failed
    // steps. The step name is filled in by read_whole.
    ZMSTACK_Write(ZMSTACK_LOG, rc);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_READ, path);
    step_failed(ZMSTACK_LOG, rc, step, "ReadWholeIniFile");
    return step_failed(ZMSTACK_LOG, rc, "ZCONF_ReadFile", "ParseFile");
  }
  rc = parse_reporting(text.data(), text.size(), head, ZMSTACK_LOG);
  if (ZV_FAILED(rc)) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_PARSE, path);
    return step_failed(ZMSTACK_LOG, rc, "ZCONF_Parse", "ParseFile");
  }
  return 0;
}

// Assembles head, replaces the file and puts the written configuration into the cache.
uint32_t write_parsed(const char *path, const ConfigNode *head, FileSync sync) {
  std::string text;
  int bad_kind = 0;
  uint32_t rc = assemble_to(head, text, &bad_kind);
  // Nothing has been written yet at this point, so a node of unknown kind leaves the file as it
  // was.
  if (rc != ZI_GENERAL_OK) {
    ZMSTACK_Write(ZMSTACK_LOG, rc, bad_kind);
    return step_failed(ZMSTACK_LOG, rc, "ZCONF_Assemble", "WriteParsed");
  }
  // The unlocked form is used because update_file already holds the writers' lock around this
  // call.
  rc = write_whole_unlocked(path, text.data(), text.size(), sync);
  if (rc != 0) {
    ZMSTACK_Write(ZMSTACK_LOG, rc);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_CANT_WRITE, path);
    return step_failed(ZMSTACK_LOG, rc, "ZCONF_WriteFile", "WriteParsed");
  }
  // The cache gets a parse of the written text, not the edited list, so it matches what reading
  // the file would give. An edit may have left nodes whose text reads back differently. The stamp
  // is taken after the replacement, so that it describes the new file.
  ConfigNode cached{};
  parse_quiet(text.data(), text.size(), &cached);
  cache_store(path, &cached, stamp_of(path));
  ZCONF_FreeParsed(&cached);
  return 0;
}

}  // namespace

// The locked read-modify-write. edit_name names the change in the step entries.
template <typename Edit>
uint32_t update_file(const char *path, Edit &&edit, const char *edit_name, const char *caller,
                     ConfigNode *result, FileSync sync = FileSync::kDurable) {
  // Held until the function returns, so the cache and the file change together for other threads.
  // The mutex is recursive, so an edit function may call code that takes the cache lock again on
  // this thread.
  std::lock_guard<std::recursive_mutex> guard(cache_lock());
  ConfWriteLock lock;
  uint32_t rc = lock.lock(path);
  if (rc != 0) {
    ZMSTACK_Write(ZMSTACK_LOG, rc);
    return step_failed(ZMSTACK_LOG, rc, "LockFile", caller);
  }
  ConfigNode head{};
  rc = parse_current(path, &head);
  if (rc != 0) {
    // A parse that failed midway leaves nodes behind, so the head is freed on this path too.
    ZCONF_FreeParsed(&head);
    return step_failed(ZMSTACK_LOG, rc, "ParseFile", caller);
  }
  // The edit sees the file's current content, not a copy the caller read earlier. If it fails,
  // nothing is written. Its success codes need not be zero, hence the ZV_FAILED test.
  rc = edit(&head);
  if (ZV_FAILED(rc)) {
    ZCONF_FreeParsed(&head);
    return step_failed(ZMSTACK_LOG, rc, edit_name, caller);
  }
  rc = write_parsed(path, &head, sync);
  if (rc != 0) {
    ZCONF_FreeParsed(&head);
    return step_failed(ZMSTACK_LOG, rc, "WriteParsed", caller);
  }
  // The list passes to the caller by a plain copy of the head, so it must not be freed here as
  // well. The result's old content is freed first, which means it has to be zeroed or valid on
  // entry; on failure it keeps that content.
  if (result != nullptr) {
    ZCONF_FreeParsed(result);
    *result = head;
  } else {
    ZCONF_FreeParsed(&head);
  }
  return 0;
}

}  // namespace zv::conf

using namespace zv::conf;

namespace {

// The value or data pointer is not checked here and goes on to the Put functions as given.
uint32_t check_set_args(const char *path, const char *section, const char *key) {
  if (path != nullptr && section != nullptr && key != nullptr) return 0;
  ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
  return ZE_GENERAL_EMPTY;
}

}  // namespace

// The edit function runs while both locks are held, so a slow one holds up other writers. The
// result may be null when the caller does not want the new configuration.
extern "C" ZV_EXPORT ResultCode ZCONF_UpdateFileEx(const char *path, ZCONF_EditFn edit,
                                                   void *context, ConfigNode *result,
                                                   uint32_t flags) {
  if (path == nullptr || edit == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  // The flag changes only the sync mode handed to the file write; locking, parsing and the cache
  // update stay the same.
  const zv::FileSync sync =
      (flags & ZCONF_UPDATE_NO_SYNC) ? zv::FileSync::kDeferred : zv::FileSync::kDurable;
  return update_file(
      path, [&](ConfigNode *head) { return edit(head, context); }, "edit", "ZCONF_UpdateFile",
      result, sync);
}

// Passing no flags selects the durable write.
extern "C" ZV_EXPORT ResultCode ZCONF_UpdateFile(const char *path, ZCONF_EditFn edit,
                                                 void *context, ConfigNode *result) {
  return ZCONF_UpdateFileEx(path, edit, context, result, 0);
}

extern "C" ZV_EXPORT ResultCode ZCONF_SetString(const ConfigServer *server, const char *path,
                                                const char *section, const char *key,
                                                const char *value, int key_type) {
  if (uint32_t rc = check_set_args(path, section, key)) return rc;
  // One edit serves both the remote and the local path. It captures by reference, which works
  // because both run it before this function returns.
  auto edit = [&](ConfigNode *head) { return ZCONF_PutString(head, section, key, value, key_type); };
  if (server != nullptr) return remote_update(server, path, edit, "ZCONF_PutString", "ZCONF_SetString");
  return update_file(path, edit, "ZCONF_PutString", "ZCONF_SetString", nullptr);
}

// The same steps as for a string, with ZCONF_PutULONG making the change, so the number is put into
// the list only after the current file has been read.
extern "C" ZV_EXPORT ResultCode ZCONF_SetULONG(const ConfigServer *server, const char *path,
                                               const char *section, const char *key,
                                               uint32_t value) {
  if (uint32_t rc = check_set_args(path, section, key)) return rc;
  auto edit = [&](ConfigNode *head) { return ZCONF_PutULONG(head, section, key, value); };
  if (server != nullptr) return remote_update(server, path, edit, "ZCONF_PutULONG", "ZCONF_SetULONG");
  return update_file(path, edit, "ZCONF_PutULONG", "ZCONF_SetULONG", nullptr);
}

// The bytes are read through the caller's pointer while the edit runs, so they must stay unchanged
// until the call returns.
extern "C" ZV_EXPORT ResultCode ZCONF_SetBin(const ConfigServer *server, const char *path,
                                             const char *section, const char *key,
                                             const BYTE *data, int length) {
  if (uint32_t rc = check_set_args(path, section, key)) return rc;
  auto edit = [&](ConfigNode *head) { return ZCONF_PutBin(head, section, key, data, length); };
  if (server != nullptr) return remote_update(server, path, edit, "ZCONF_PutBin", "ZCONF_SetBin");
  return update_file(path, edit, "ZCONF_PutBin", "ZCONF_SetBin", nullptr);
}
