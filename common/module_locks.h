// The module's three process-wide locks. Each is re-entrant; no code takes one of them while
// it holds another.
#pragma once
#include <mutex>

namespace zcom {

enum ModuleLockId : int {
  kEventLogLock = 1,     // from opening an event-log file to closing it
  kConfigCacheLock = 2,  // the configuration file cache
  kArchiveLock = 4,      // creating and writing one archive file
};

// The lock chosen by `which`. The locks are made on first use and never destroyed, so a
// thread still running at process exit never meets a destroyed lock.
inline std::recursive_mutex &module_lock(ModuleLockId which) {
  static std::recursive_mutex *const locks[3] = {new std::recursive_mutex, new std::recursive_mutex,
                                                 new std::recursive_mutex};
  switch (which) {
    case kEventLogLock:
      return *locks[0];
    case kConfigCacheLock:
      return *locks[1];
    case kArchiveLock:
      break;
  }
  return *locks[2];
}

}  // namespace zcom
