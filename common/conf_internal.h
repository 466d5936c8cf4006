// Shared pieces of the configuration functions: node handling, name comparison, the quiet
// parser core and the helpers that record failures on the error stacks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "fs/file_ops.h"
#include "zcom_conf.h"

namespace zv::conf {

// Records the step entry 0xE0640002 (code, step, caller) on the chosen stacks; returns code.
uint32_t step_failed(int stacks, uint32_t code, const char *step, const char *caller);

// ASCII letters folded, other bytes equal.
bool names_equal(const char *a, const char *b);

// A heap copy of n bytes plus terminator (malloc); null when out of memory.
char *copy_text(const char *text, size_t n);
// A new node of the kind with copies of name and value; null when out of memory.
ConfigNode *new_node(uint16_t kind, uint16_t key_type, const char *name, size_t name_len,
                     const char *value, size_t value_len);
void free_node(ConfigNode *node);

// The parser core: no pushes. On failure *failed_line holds the ordinal of the non-empty
// line that failed.
struct ParseOutcome {
  uint32_t code = ZI_GENERAL_OK;
  int line = 0;
};
ParseOutcome parse_quiet(const char *text, size_t length, ConfigNode *head);
// The parser with the error entries of the format (on the chosen stacks).
uint32_t parse_reporting(const char *text, size_t length, ConfigNode *head, int stacks);

// Needed size of the assembled text, on the generous side: name + value + 4 bytes per node
// for the brackets, "=" and line end.
uint64_t assemble_estimate(const ConfigNode *head);
// Assembles into out (exact bytes, no terminator); ZE_CONF_BAD_NODE with *bad_kind on a node
// of an unknown kind.
uint32_t assemble_to(const ConfigNode *head, std::string &out, int *bad_kind);

// Finds the first section / the first key of the first section; null when missing.
ConfigNode *find_section(const ConfigNode *head, const char *name);
ConfigNode *find_key(ConfigNode *section, const char *key);

// Lookup in a parsed tree that pushes nothing, for callers that handle a missing key
// themselves. Fills *length with the value's length plus 1.
uint32_t lookup_quiet(const ConfigNode *head, const char *section, const char *key,
                      uint32_t key_type, char *buffer, uint32_t *length,
                      const ConfigNode **found);
// The lookup with its entries on the chosen stacks; flags as ZCONF_GetStringEx.
uint32_t lookup_reporting(const ConfigNode *head, const char *section, const char *key,
                          uint32_t key_type, char *buffer, uint32_t *length, int flags,
                          int stacks);

// Number rule: a 32-bit strtoul of the whole text, 0xFFFFFFFF only from "-1"/"4294967295".
// Returns 0x20660000, ZE_CONF_NOT_INTEGER or ZE_CONF_TOO_LONG_INT.
uint32_t number_from_text(const char *text, uint32_t *value);
// The number rule on top of a lookup, entries on the chosen stacks.
uint32_t get_ulong(const ConfigNode *head, const char *section, const char *key,
                   uint32_t *value, int stacks, const char *caller);
// The binary rule on top of a lookup.
uint32_t get_bin(const ConfigNode *head, const char *section, const char *key, uint8_t *buffer,
                 uint32_t *length, int stacks, const char *caller);

// Checks of what the editing functions would write; 0 or ZE_CONF_BAD_TEXT.
uint32_t check_section_name(const char *name);
uint32_t check_key_name(const char *key, int key_type);
uint32_t check_value(const char *value);

// Whole-file I/O with stat identity of what was read.
struct FileStamp {
  bool valid = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp &o) const {
    return valid == o.valid && dev == o.dev && ino == o.ino && size == o.size &&
           mtime_ns == o.mtime_ns;
  }
};
// Reads the file; on failure *step names the failing step ("OpenIniFile", "GetSize", ...).
uint32_t read_whole(const char *path, std::string &out, FileStamp *stamp, const char **step);
// The same with the entries of a failed read (Windows text, "Can't read config file", step)
// on the chosen stacks.
uint32_t read_whole_reporting(const char *path, std::string &out, FileStamp *stamp, int stacks);
// The stamp of the file as it is now (valid false when it cannot be had).
FileStamp stamp_of(const char *path);
// Replaces the file atomically (temporary file, rename; synced as sync says); the caller holds
// the lock.
uint32_t write_whole_unlocked(const char *path, const char *data, size_t n,
                              FileSync sync = FileSync::kDurable);

// File cache (module's configuration-cache lock held by the caller).
std::recursive_mutex &cache_lock();
// The parsed configuration of the file, re-read when the file changed since it was cached.
// stacks selects where failures go; returns the code and the slot's head in *parsed.
uint32_t cache_find(const char *path, const ConfigNode **parsed);
// Stores a parsed configuration (taken over) with its stamp in the path's slot.
void cache_store(const char *path, ConfigNode *parsed, const FileStamp &stamp);
// Empties every slot (module unload, tests).
void cache_clear();
// Test view: the path and use count of slot i.
bool cache_slot_info(int i, std::string *path, uint32_t *uses);

// The remote mode (a server given): the wire calls of the exchange's client and what is
// built on them.
uint32_t remote_get_string(const ConfigServer *server, const char *path, const char *section,
                           const char *key, uint32_t key_type, char *buffer, uint32_t *length);
uint32_t remote_read_file(const ConfigServer *server, const char *path, char *buffer,
                          uint32_t *length);
uint32_t remote_write_file(const ConfigServer *server, const char *path, const char *text,
                           uint32_t length);
uint32_t remote_get_ulong(const ConfigServer *server, const char *path, const char *section,
                          const char *key, uint32_t *value);
uint32_t remote_get_bin(const ConfigServer *server, const char *path, const char *section,
                        const char *key, uint8_t *buffer, uint32_t *length);
// Read the server's text, parse, edit, assemble and write it back.
uint32_t remote_update(const ConfigServer *server, const char *path,
                       const std::function<uint32_t(ConfigNode *)> &edit, const char *edit_name,
                       const char *caller);

}  // namespace zv::conf
