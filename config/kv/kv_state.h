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

struct State {
  std::recursive_mutex lock;
  char path[260] = {};
  ConfigNode shared{};
  int open_count = 0;
  int modified = 0;
  std::vector<Edit> pending;
};

State &state();

// Applies one change to a parsed configuration.
ResultCode apply(ConfigNode *head, const Edit &edit);
// Applies it to the shared copy and, on success, keeps it for the write.
ResultCode change(const Edit &edit, bool mark_modified);

// The handle is one this layer handed out and the layer is open.
bool usable(const TmrConfKey *key);

}  // namespace tmrkv
