// One-shot calls: open the section, read or write one value, close. They return the result
// of the read or write, not of the close.
#include <cstring>

#include "kv_state.h"
#include "tmr_conf.h"

namespace {

// Holds the layer's lock from the open to the close.
class OneShot {
 public:
  // The members are initialised in the order they are declared: the lock is taken, key_ becomes
  // null, and only then does the open fill key_. With rc_ declared before key_, the null would
  // overwrite the opened key.
  OneShot(const char *section, uint32_t access)
      : guard_(tmrkv::state().lock), rc_(TMR_ConfOpenKey(&key_, section, access, nullptr)) {}
  ~OneShot() {
    // The lock is still held here, since guard_ is destroyed after this body.
    if (key_) TMR_ConfCloseKey(key_);
  }
  ResultCode open_result() const { return rc_; }
  TmrConfKey *key() const { return key_; }

 private:
  std::lock_guard<std::recursive_mutex> guard_;
  TmrConfKey *key_ = nullptr;
  ResultCode rc_;
};

// Copies what fits but reports the full length: with *size = 4 and a default of 10 bytes, 4 are
// copied and *size becomes 10. Without size the buffer must have room for def_length bytes.
void copy_default(void *buffer, uint32_t *size, uint32_t *type, const void *def,
                  uint32_t def_length, uint32_t def_type) {
  uint32_t n = size && *size < def_length ? *size : def_length;
  if (buffer && def && n) std::memcpy(buffer, def, n);
  if (size) *size = def_length;
  if (type) *type = def_type;
}

}  // namespace

extern "C" {

ResultCode TMR_ConfGetValue(const char *section, const char *name, void *buffer, uint32_t *size,
                            uint32_t *type, const void *def, uint32_t def_length, uint32_t def_type,
                            void *) {
  if (type == nullptr) return TMR_E_INVALIDARG;
  OneShot shot(section, TMR_KEY_READ);
  // The default is filled in, yet the caller still gets the open's error; a failed query below
  // gives the default with result 0.
  if (ZV_FAILED(shot.open_result())) {
    copy_default(buffer, size, type, def, def_length, def_type);
    return shot.open_result();
  }
  ResultCode rc = TMR_ConfQueryValue(shot.key(), name, buffer, size, *type);
  // A wrong argument is reported as such and not covered by the default.
  if (rc == TMR_E_INVALIDARG) return rc;
  if (ZV_FAILED(rc)) {
    copy_default(buffer, size, type, def, def_length, def_type);
    return 0;
  }
  return rc;
}

ResultCode TMR_ConfPutValue(const char *section, const char *name, const void *value,
                            uint32_t length, uint32_t type, void *) {
  OneShot shot(section, TMR_KEY_ALL_ACCESS);
  if (ZV_FAILED(shot.open_result())) return shot.open_result();
  return TMR_ConfSetValue(shot.key(), name, value, length, type);
}

// Unlike TMR_ConfGetValue, a failed open leaves *value untouched; def serves only when the query
// fails.
ResultCode TMR_ConfGetDWORDEx(const char *section, const char *name, uint32_t *value, void *,
                              uint32_t def) {
  OneShot shot(section, TMR_KEY_READ);
  if (ZV_FAILED(shot.open_result())) return shot.open_result();
  ResultCode rc = TMR_ConfQueryDWORD(shot.key(), name, value);
  if (rc == TMR_E_INVALIDARG) return rc;
  if (ZV_FAILED(rc)) *value = def;
  return 0;
}

ResultCode TMR_ConfPutDWORD(const char *section, const char *name, uint32_t value, void *) {
  OneShot shot(section, TMR_KEY_ALL_ACCESS);
  if (ZV_FAILED(shot.open_result())) return shot.open_result();
  return TMR_ConfSetDWORD(shot.key(), name, value);
}

ResultCode TMR_ConfGetDWORD(const char *section, const char *name, uint32_t *value, void *) {
  OneShot shot(section, TMR_KEY_READ);
  if (ZV_FAILED(shot.open_result())) return shot.open_result();
  return TMR_ConfQueryDWORD(shot.key(), name, value);
}

// No buffer size is passed in, so the buffer must have the TMR_CONF_MAX_NAME characters promised
// to the query. def does not apply when the open fails.
ResultCode TMR_ConfGetPath(const char *section, const char *key, char *buffer, const char *def,
                           void *) {
  if (key == nullptr || *key == '\0' || buffer == nullptr) return TMR_E_INVALIDARG;
  OneShot shot(section, TMR_KEY_READ);
  if (ZV_FAILED(shot.open_result())) return shot.open_result();
  return TMR_ConfQueryStringDef(shot.key(), key, buffer, TMR_CONF_MAX_NAME, def);
}

}  // extern "C"
