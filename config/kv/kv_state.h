// The layer's per-deliverable state: the file path, the shared parsed copy, the open count,
// the modified mark and the changes not yet written, under one lock.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zcom_conf.h"

struct TmrConfKey {
  char section[260];
  uint32_t access;
};

namespace tmrkv {

// One change made through the layer; replayed on the current file when it is written.
struct Edit {
  enum Kind { kPutString, kPutULong, kPutBin, kDeleteSection } kind;
  std::string section, key, text;
  int key_type = 0;
  uint32_t number = 0;
  std::vector<uint8_t> bytes;
};

// What tells one version of the file from another: a rewrite in place changes the size or the
// times, a replacement the inode.
struct FileId {
  bool present = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileId &) const = default;
};

struct State {
  std::recursive_mutex lock;
  char path[260] = {};
  ConfigNode shared{};
  int open_count = 0;
  int modified = 0;
  std::vector<Edit> pending;
  // The parsed file outlives the last close while nothing was changed through the layer: the
  // next first open uses it again if the file's identity is still the one read.
  FileId read_id;
  bool keepable = false;  // the file had aged past the file system's clock when it was read
  bool kept = false;      // shared holds the file of read_id with no layer changes
  uint64_t loads = 0;     // how many times the file was read and parsed
};

State &state();

// Makes the shared copy that of the file at s.path: the kept copy when it is still the file
// read from read_path (the path of the kept copy), otherwise the file read and parsed again.
ResultCode load_if_changed(State &s, const char *read_path);
// Ends the copy at the last close: kept for the next open when nothing changed it.
void release_shared(State &s, bool untouched);
// How many times the file was read and parsed (tests tell a kept copy from a new read by it).
uint64_t file_loads();

// Applies one change to a parsed configuration.
ResultCode apply(ConfigNode *head, const Edit &edit);
// Applies it to the shared copy and, on success, keeps it for the write.
ResultCode change(const Edit &edit, bool mark_modified);

// The handle is one this layer handed out and the layer is open.
bool usable(const TmrConfKey *key);

}  // namespace tmrkv
