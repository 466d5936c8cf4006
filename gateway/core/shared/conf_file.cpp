// conf_file: opening, key access, the recorded changes and saving.
#include "conf_file.h"

#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "fs/file_ops.h"
#include "jlog/jlog.h"

namespace {

constexpr uint32_t kInvalidArgument = 0x80070057u;

// Returns the code it has logged, so that a failing step can be logged and returned in one
// statement.
uint32_t step(uint32_t code, const char *what, const char *caller) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, code, what, caller);
  return code;
}

bool file_exists(const char *path) {
  struct ::stat st;
  return path != nullptr && zv::stat_path(path, st);
}

// A path that does not fit with its terminator becomes empty rather than cut short, because a
// shortened path could name another file. save() refuses an empty path, and the destructor skips
// it.
void copy_path(char (&dst)[ZCONF_MAX_PATH], const char *path) {
  if (path == nullptr || std::strlen(path) >= ZCONF_MAX_PATH) {
    dst[0] = '\0';
    return;
  }
  std::memcpy(dst, path, std::strlen(path) + 1);
}

// Asks for a key no line can have, quietly: only a missing section answers 0xE0660004.
bool has_section(const ConfigNode *head, const char *section) {
  uint32_t len = 0;
  return ZCONF_GetStringEx(head, section, "=", 0, nullptr, &len, 3) != ZE_CONF_NO_SECTION;
}

}  // namespace

conf_file::conf_file() = default;

conf_file::conf_file(const char *path) {
  copy_path(path_, path);
  // Remembers which file the parsed copy belongs to; save() compares against it to choose between
  // merging and writing a whole file.
  base_path_ = path_;
  status = static_cast<int32_t>(open(path));
}

// A missing file is no error here: status keeps its initial value and the configuration is empty,
// yet both paths are set. The length is checked first so that an overlong path is reported and not
// taken for a missing file.
conf_file::conf_file(const char *path, if_exists_t) {
  copy_path(path_, path);
  base_path_ = path_;
  if (path != nullptr && std::strlen(path) >= ZCONF_MAX_PATH)
    status = static_cast<int32_t>(kInvalidArgument);
  else if (file_exists(path))
    status = static_cast<int32_t>(open(path));
}

// Pending changes are written before the parsed copy is released. A failure here can no longer be
// read from status, so a caller that needs the result has to call Save() itself beforehand.
conf_file::~conf_file() {
  if (path_[0] != '\0' && modified == 1) status = static_cast<int32_t>(Save(path_));
  ZCONF_FreeParsed(&parsed_);
}

uint32_t conf_file::open_once(const char *path) {
  if (path == nullptr || std::strlen(path) >= ZCONF_MAX_PATH) return kInvalidArgument;
  jlog("Open conf file: %s", path);
  char *text = nullptr;
  uint32_t rc = ZCONF_ReadWholeIniFile(path, &text);
  if (ZV_FAILED(rc)) return step(rc, "ZCONF_ReadWholeIniFile", "conf_file::open_once");
  rc = ZCONF_Parse(text, static_cast<uint32_t>(std::strlen(text)), &parsed_);
  // Released before the parse result is checked, so both ways out free the text.
  ZMEM_free(text);
  if (ZV_FAILED(rc)) {
    // A file that does not parse leaves an empty configuration, never a part of one.
    ZCONF_FreeParsed(&parsed_);
    return step(rc, "ZCONF_Parse", "conf_file::open_once");
  }
  return 0;
}

// Tries again only while another process holds the file, at most four attempts in all. The log
// stack is cleared before each retry, so a success after a busy attempt leaves no stale error
// behind, while the last failure stays recorded.
uint32_t conf_file::open(const char *path) {
  uint32_t rc = open_once(path);
  for (int retry = 0; rc == ZE_SHARING_VIOLATION && retry < 3; ++retry) {
    sched_yield();
    ZMSTACK_Clear(ZMSTACK_LOG);
    rc = open_once(path);
  }
  return rc;
}

uint32_t conf_file::GetULONG(const char *section, const char *key, uint32_t *value) const {
  return ZCONF_GetULONGEx(&parsed_, section, key, value);
}

// The first call, without a buffer, only asks for the size; ZE_CONF_BUFFER is the expected answer,
// and any other code returns with out unchanged. The size includes the terminator: for "abc" it is
// 4, and the final resize leaves 3 characters.
uint32_t conf_file::GetString(const char *section, const char *key, std::string &out) const {
  uint32_t length = 0;
  uint32_t rc = ZCONF_GetStringEx(&parsed_, section, key, ZCONF_TYPE_STRING, nullptr, &length, 0);
  if (rc != ZE_CONF_BUFFER) return rc;
  out.assign(length, '\0');
  rc = ZCONF_GetStringEx(&parsed_, section, key, ZCONF_TYPE_STRING, out.data(), &length, 0);
  out.resize(length > 0 ? length - 1 : 0);
  return rc;
}

// Applies one change to the parsed copy and, when it succeeds, records it for Save().
uint32_t conf_file::apply(const conf_change &c) {
  uint32_t rc = 0;
  const char *sec = c.section.c_str(), *key = c.key.c_str();
  switch (c.kind) {
    case conf_change::kPut:
      rc = ZCONF_PutString(&parsed_, sec, key, c.value.c_str(), c.key_type);
      break;
    case conf_change::kDeleteKey:
      rc = ZCONF_DeleteKey(&parsed_, sec, key);
      break;
    case conf_change::kDeleteSection:
      rc = ZCONF_DeleteSection(&parsed_, sec);
      break;
    case conf_change::kRenameSection:
      rc = ZCONF_RenameSection(&parsed_, sec, c.value.c_str());
      break;
    case conf_change::kAddIndexed:
      rc = conf_detail::add_indexed(&parsed_, sec, key, c.value);
      break;
    case conf_change::kRemoveFromList:
      rc = conf_detail::remove_from_list(&parsed_, sec, key, c.value);
      break;
  }
  // A failure, and also the results 183 and 1168, are returned without recording anything, so they
  // neither mark the file as modified nor come back in replay().
  if (ZV_FAILED(rc) || rc == 183 || rc == 1168) return rc;
  // The journal keeps the order of the calls, which replay() relies on: a key put into a section
  // after its rename must find the new name. Setting modified is what makes the destructor save.
  journal_.push_back(c);
  modified = 1;
  return rc;
}

uint32_t conf_file::PutULONG(const char *section, const char *key, uint32_t value) {
  // The largest value, 4294967295, takes ten digits and a terminator, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  // Null names are turned into empty strings here and in the other setters, because a std::string
  // must not be built from a null pointer.
  return apply({conf_change::kPut, section ? section : "", key ? key : "", text, ZCONF_TYPE_ULONG});
}

uint32_t conf_file::PutString(const char *section, const char *key, const char *value) {
  return apply({conf_change::kPut, section ? section : "", key ? key : "", value ? value : "",
                ZCONF_TYPE_STRING});
}

uint32_t conf_file::PutString(const char *section, const char *key, const std::string &value) {
  return PutString(section, key, value.c_str());
}

uint32_t conf_file::PutBin(const char *section, const char *key, const uint8_t *data, int length) {
  // Null data is accepted only with length 0, which stores an empty value.
  if (length < 0 || (data == nullptr && length > 0)) return ZE_GENERAL_EMPTY;
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < length; ++i) {
    // Writes each byte as two upper-case digits, high half first, so the bytes 0x0A and 0xFF
    // become "0AFF".
    text.push_back(kHex[data[i] >> 4]);
    text.push_back(kHex[data[i] & 0xF]);
  }
  return apply({conf_change::kPut, section ? section : "", key ? key : "", text, ZCONF_TYPE_BIN});
}

uint32_t conf_file::PutBin(const char *section, const char *key, const std::vector<uint8_t> &data) {
  return PutBin(section, key, data.data(), static_cast<int>(data.size()));
}

uint32_t conf_file::DeleteSection(const char *section) {
  return apply({conf_change::kDeleteSection, section ? section : "", "", "", 0});
}

uint32_t conf_file::DeleteKey(const char *section, const char *key) {
  return apply({conf_change::kDeleteKey, section ? section : "", key ? key : "", "", 0});
}

uint32_t conf_file::RenameSection(const char *section, const char *new_name) {
  return apply(
      {conf_change::kRenameSection, section ? section : "", "", new_name ? new_name : "", 0});
}

// Recorded as two changes, a delete and a put, not as a rename of its own. The value is read
// first, so an unreadable key changes nothing. The new key is written with the string type.
uint32_t conf_file::RenameKey(const char *section, const char *key, const char *new_key) {
  std::string value;
  uint32_t rc = GetString(section, key, value);
  if (ZV_FAILED(rc)) return rc;
  rc = DeleteKey(section, key);
  if (ZV_FAILED(rc)) return rc;
  rc = PutString(section, new_key, value);
  return ZV_FAILED(rc) ? rc : 0;
}

uint32_t conf_file::AddIndexed(const char *section, const char *name, const std::string &value) {
  // The journal holds the operation and its value, not the resulting lines, so a merged save works
  // it out again on whatever the file contains by then.
  return apply({conf_change::kAddIndexed, section ? section : "", name ? name : "", value, 0});
}

uint32_t conf_file::RemoveFromList(const char *section, const char *name,
                                   const std::string &value) {
  return apply({conf_change::kRemoveFromList, section ? section : "", name ? name : "", value, 0});
}

uint32_t conf_file::Assemble(std::string &out) const {
  out.clear();
  uint32_t length = 0;
  uint32_t rc = ZCONF_Assemble(&parsed_, nullptr, &length);
  if (rc != ZE_CONF_BUFFER) return ZV_FAILED(rc) ? rc : 0;  // nothing parsed: no text
  out.assign(length, '\0');
  rc = ZCONF_Assemble(&parsed_, out.data(), &length);
  if (ZV_FAILED(rc)) return rc;
  out.resize(length > 0 ? length - 1 : 0);  // without the terminator
  return 0;
}

uint32_t conf_file::Save() { return save(path_, 0); }
uint32_t conf_file::Save(const char *path) { return save(path, 0); }
uint32_t conf_file::SaveNoSync() { return save(path_, ZCONF_UPDATE_NO_SYNC); }
uint32_t conf_file::SaveNoSync(const char *path) { return save(path, ZCONF_UPDATE_NO_SYNC); }

uint32_t conf_file::save(const char *path, uint32_t flags) {
  if (path == nullptr || path[0] == '\0') return kInvalidArgument;
  // The paths are compared as text, so another spelling of the same file, such as "./a.ini" for
  // "a.ini", takes the whole-file way. That way writes this object's copy and does not merge in
  // what others have changed on disk.
  uint32_t rc = (!base_path_.empty() && base_path_ == path) ? save_merged(path, flags)
                                                            : save_whole(path, flags);
  if (!ZV_FAILED(rc)) modified = 0;
  return rc;
}

// Replays the recorded changes on the current file under the writers' lock; the parsed
// copy becomes what was written.
uint32_t conf_file::save_merged(const char *path, uint32_t flags) {
  jlog("Saving conf file to: %s", path);
  uint32_t rc = ZCONF_UpdateFileEx(path, &conf_file::replay, this, &parsed_, flags);
  // On failure the journal is kept and modified stays set, so a later Save() can replay the same
  // changes.
  if (ZV_FAILED(rc)) return step(rc, "ZCONF_UpdateFile", "conf_file::Save");
  journal_.clear();
  return rc;
}

// Writes the parsed copy as a new whole file.
uint32_t conf_file::save_whole(const char *path, uint32_t flags) {
  std::string text;
  uint32_t rc = Assemble(text);
  if (ZV_FAILED(rc)) return step(rc, "ZCONF_Assemble", "conf_file::Save");
  jlog("Saving conf file to: %s", path);
  rc = ZCONF_WriteWholeIniFileEx(path, text.c_str(), flags);
  if (ZV_FAILED(rc)) return step(rc, "ZCONF_WriteWholeIniFile", "conf_file::Save");
  return rc;
}

// Called back by ZCONF_UpdateFileEx with self set to the conf_file. The changes go to head, the
// tree handed in, and not directly to parsed_. The first failing change ends the replay and its
// code is returned.
ResultCode conf_file::replay(ConfigNode *head, void *self) {
  auto *file = static_cast<conf_file *>(self);
  for (const conf_change &c : file->journal_) {
    const char *sec = c.section.c_str(), *key = c.key.c_str();
    uint32_t rc = 0;
    switch (c.kind) {
      case conf_change::kPut:
        rc = ZCONF_PutString(head, sec, key, c.value.c_str(), c.key_type);
        break;
      case conf_change::kAddIndexed:
        rc = conf_detail::add_indexed(head, sec, key, c.value);
        break;
      case conf_change::kRemoveFromList:
        rc = conf_detail::remove_from_list(head, sec, key, c.value);
        break;
      // Removals and renames of what another writer already removed are done already.
      case conf_change::kDeleteKey: {
        // Starts at 0 and is read as "key found" when the query makes it non-zero, so a key that
        // is already gone is skipped instead of failing the save.
        uint32_t len = 0;
        if (ZCONF_GetStringEx(head, sec, key, 0, nullptr, &len, 3) != ZE_CONF_NO_SECTION &&
            len != 0)
          rc = ZCONF_DeleteKey(head, sec, key);
        break;
      }
      case conf_change::kDeleteSection:
        if (has_section(head, sec)) rc = ZCONF_DeleteSection(head, sec);
        break;
      case conf_change::kRenameSection:
        // When the old section is gone from the file the rename is skipped, and the changes
        // recorded after it are still applied.
        if (has_section(head, sec)) rc = ZCONF_RenameSection(head, sec, c.value.c_str());
        break;
    }
    if (ZV_FAILED(rc)) return rc;
  }
  return 0;
}
