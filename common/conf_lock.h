// The writers' lock of configuration files: an exclusive advisory lock on the file's folder,
// held across the read, the change and the atomic replacement of a file. Taken after the
// in-process cache lock, never the other way round.
#pragma once
#include <cstdint>

#include "fs/file_ops.h"

namespace zv::conf {

class ConfWriteLock {
 public:
  // Waits for the lock; 0 or the HRESULT form of the failure.
  uint32_t lock(const char *path);

 private:
  LockedFile folder_;
};

}  // namespace zv::conf
