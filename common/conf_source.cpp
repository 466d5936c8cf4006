// The environment lookup of the main configuration file and the process-wide configuration
// source through which one deliverable tells the others which configuration to use.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "conf_internal.h"

namespace {

struct ConfigSource {
  const ConfigServer *server = nullptr;
  const char *path = nullptr;
  ConfigNode *parsed = nullptr;
  ZCONF_LOCK *lock = nullptr;
};

// The four values change together; this guards them against torn reads. The publisher's
// own lock, when there is one, is taken first.
std::mutex &source_mutex() {
  static auto *m = new std::mutex;
  return *m;
}

ConfigSource &source() {
  static auto *s = new ConfigSource;
  return *s;
}

}  // namespace

extern "C" ZV_EXPORT ResultCode ZCONF_getenv(const char *name, char *buffer, uint32_t size) {
  if (name == nullptr || buffer == nullptr) {
    ZMSTACK_Write(ZMSTACK_USER, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  const char *value = std::getenv(name);
  if (value == nullptr) {
    ZMSTACK_Write(ZMSTACK_USER, ZE_CONF_NO_ENV, name);
    return ZE_CONF_NO_ENV;
  }
  const size_t n = std::strlen(value);
  if (n + 1 > size) {
    ZMSTACK_Write(ZMSTACK_USER, ZE_CONF_BUFFER);
    return ZE_CONF_BUFFER;
  }
  std::memcpy(buffer, value, n + 1);
  return ZS_CONF_OK;
}

extern "C" ZV_EXPORT ResultCode ZCONF_PutParam(const ConfigServer *server, const char *path,
                                               ConfigNode *parsed, ZCONF_LOCK *lock) {
  std::lock_guard<std::mutex> guard(source_mutex());
  source() = ConfigSource{server, path, parsed, lock};
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_GetParam(const ConfigServer **server, const char **path,
                                               ConfigNode **parsed) {
  ZCONF_LOCK *lock = nullptr;
  {
    std::lock_guard<std::mutex> guard(source_mutex());
    lock = source().lock;
  }
  std::unique_lock<ZCONF_LOCK> publisher;
  if (lock != nullptr) publisher = std::unique_lock<ZCONF_LOCK>(*lock);
  std::lock_guard<std::mutex> guard(source_mutex());
  if (server != nullptr) *server = source().server;
  if (path != nullptr) *path = source().path;
  if (parsed != nullptr) *parsed = source().parsed;
  return 0;
}
