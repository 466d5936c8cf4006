// Typed reads and writes through an open key.
#include <strings.h>

#include <cstring>
#include <string>

#include "config_protect.h"
#include "kv_state.h"
#include "tmr_conf.h"

namespace {

using tmrkv::Edit;
using tmrkv::state;

constexpr uint32_t kMaxProtectedText = 256;  // text with its NUL
// Room for the longest text with its NUL plus the 4 spare bytes that TMR_ConfSetProtected
// allocates: 256 + 4 = 260.
constexpr uint32_t kMaxProtectedStored = 260;

// Two number values are stored under another name and scale.
struct NumberName {
  // The name callers pass, matched without regard to case; the other field is the key in the file.
  const char *name;
  const char *stored;
};
constexpr NumberName kUpdatePeriod{"Update period", "UpdatePeriod"};
constexpr NumberName kMaxFileSize{"Maximum file size", "MaxFileSize"};

// Only the number calls map names this way. The string and binary calls use the name as given, so
// "Update period" read as a string is looked up under that very name.
const char *stored_name(const char *name) {
  if (strcasecmp(name, kUpdatePeriod.name) == 0) return kUpdatePeriod.stored;
  if (strcasecmp(name, kMaxFileSize.name) == 0) return kMaxFileSize.stored;
  return name;
}

// Turns a stored number into the caller's scale, judged by the caller's name, not the stored one.
// A stored update period of 3 is returned as 8; a stored file size of 10485760 is returned as
// 10240, and a remainder below 1024 is dropped.
uint32_t to_caller(const char *name, uint32_t v) {
  if (strcasecmp(name, kUpdatePeriod.name) == 0) {
    switch (v) {
      case 0:
        return 1;
      case 1:
        return 2;
      case 3:
        return 8;
      default:
        return v;
    }
  }
  if (strcasecmp(name, kMaxFileSize.name) == 0) return v >> 10;
  return v;
}

// The way back for to_caller: an update period of 8 is stored as 3, a file size of 10240 as
// 10485760. The shifted size fits 32 bits for values up to 4194303.
uint32_t to_stored(const char *name, uint32_t v) {
  if (strcasecmp(name, kUpdatePeriod.name) == 0) {
    switch (v) {
      case 1:
        return 0;
      case 2:
        return 1;
      case 8:
        return 3;
      default:
        return v;
    }
  }
  if (strcasecmp(name, kMaxFileSize.name) == 0) return v << 10;
  return v;
}

// Reads the open count, so each caller takes the state's lock before asking.
bool bad(const TmrConfKey *key, const char *name) { return !tmrkv::usable(key) || name == nullptr; }

// Cuts the text to size - 1 characters and ends it with a NUL. A null text gives an empty string,
// and a size of 0 writes nothing.
void copy_text(char *buffer, uint32_t size, const char *text) {
  if (size == 0) return;
  std::snprintf(buffer, size, "%s", text ? text : "");
}

}  // namespace

extern "C" {

// On failure *value is left as it was, which lets TMR_ConfQueryDWORDDef fill in its default
// afterwards.
ResultCode TMR_ConfQueryDWORD(TmrConfKey *key, const char *name, uint32_t *value) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || value == nullptr) return TMR_E_INVALIDARG;
  uint32_t v = 0;
  ResultCode rc = ZCONF_GetULONGEx(&state().shared, key->section, stored_name(name), &v);
  if (ZV_FAILED(rc)) return rc;
  *value = to_caller(name, v);
  return 0;
}

ResultCode TMR_ConfQueryDWORDDef(TmrConfKey *key, const char *name, uint32_t *value, uint32_t def) {
  ResultCode rc = TMR_ConfQueryDWORD(key, name, value);
  // Bad arguments are still reported, because value itself may be the null one. Every other
  // failure becomes the default, which is given in the caller's scale and is not converted.
  if (rc == TMR_E_INVALIDARG) return rc;
  if (ZV_FAILED(rc)) *value = def;
  return 0;
}

// The edit carries the stored name and scale, so replaying it on the file needs no further
// conversion. It changes the shared copy at once and the file at the next flush or last close.
ResultCode TMR_ConfSetDWORD(TmrConfKey *key, const char *name, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name)) return TMR_E_INVALIDARG;
  Edit e{Edit::kPutULong, key->section, stored_name(name), "", 0, to_stored(name, value), {}};
  return tmrkv::change(e, true);
}

ResultCode TMR_ConfQueryString(TmrConfKey *key, const char *name, char *buffer, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || buffer == nullptr) return TMR_E_INVALIDARG;
  // A local copy takes the library's length result; the caller is not told how long the text is.
  uint32_t length = size;
  ResultCode rc =
      ZCONF_GetStringEx(&state().shared, key->section, name, ZCONF_TYPE_STRING, buffer, &length, 0);
  return ZV_FAILED(rc) ? rc : 0;
}

ResultCode TMR_ConfQueryStringDef(TmrConfKey *key, const char *name, char *buffer, uint32_t size,
                                  const char *def) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || buffer == nullptr) return TMR_E_INVALIDARG;
  uint32_t length = size;
  ResultCode rc = ZCONF_GetStringEx(&state().shared, key->section, name, ZCONF_TYPE_STRING, buffer,
                                    &length, ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY);
  // Any failed read gives the default, not just an absent key, and the call still returns 0.
  if (ZV_FAILED(rc)) copy_text(buffer, size, def);
  return 0;
}

ResultCode TMR_ConfQueryPathDef(TmrConfKey *key, const char *name, char *buffer, const char *def) {
  // Passes 259 as the size, one less than the 260 bytes callers must provide.
  return TMR_ConfQueryStringDef(key, name, buffer, TMR_CONF_MAX_NAME, def);
}

ResultCode TMR_ConfSetString(TmrConfKey *key, const char *name, const char *text) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || text == nullptr) return TMR_E_INVALIDARG;
  Edit e{Edit::kPutString, key->section, name, text, ZCONF_TYPE_STRING, 0, {}};
  return tmrkv::change(e, true);
}

ResultCode TMR_ConfSetPath(TmrConfKey *key, const char *name, const char *text) {
  return TMR_ConfSetString(key, name, text);
}

ResultCode TMR_ConfQueryValue(TmrConfKey *key, const char *name, void *buffer, uint32_t *size,
                              uint32_t type) {
  // The string and number branches take the same lock again in the calls they make, which works
  // because it is recursive. They only read *size; the binary branch hands the pointer itself to
  // the library.
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || size == nullptr) return TMR_E_INVALIDARG;
  switch (type) {
    case TMR_CONF_STRING:
      if (buffer == nullptr) return TMR_E_INVALIDARG;
      return TMR_ConfQueryString(key, name, static_cast<char *>(buffer), *size);
    case TMR_CONF_DWORD:
      if (buffer == nullptr || *size < sizeof(uint32_t)) return TMR_E_INVALIDARG;
      return TMR_ConfQueryDWORD(key, name, static_cast<uint32_t *>(buffer));
    case TMR_CONF_BINARY:
      if (ResultCode rc = ZCONF_GetBinEx(&state().shared, key->section, name,
                                         static_cast<BYTE *>(buffer), size);
          ZV_FAILED(rc))
        return rc;
      return 0;
    default:
      return TMR_E_INVALIDARG;
  }
}

ResultCode TMR_ConfSetValue(TmrConfKey *key, const char *name, const void *value, uint32_t length,
                            uint32_t type) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  // The length matters only for binary values: a string must end with a NUL, and a number is read
  // as four bytes whatever length says.
  if (bad(key, name) || (value == nullptr && length > 0)) return TMR_E_INVALIDARG;
  switch (type) {
    case TMR_CONF_STRING:
      return TMR_ConfSetString(key, name, static_cast<const char *>(value));
    case TMR_CONF_DWORD:
      if (value == nullptr) return TMR_E_INVALIDARG;
      return TMR_ConfSetDWORD(key, name, *static_cast<const uint32_t *>(value));
    case TMR_CONF_BINARY: {
      const auto *p = static_cast<const uint8_t *>(value);
      // A null value of length 0 gets this far and makes an empty byte list.
      Edit e{Edit::kPutBin, key->section, name, "", 0, 0, std::vector<uint8_t>(p, p + length)};
      return tmrkv::change(e, true);
    }
    default:
      return TMR_E_INVALIDARG;
  }
}

ResultCode TMR_ConfQueryProtected(TmrConfKey *key, const char *name, char *buffer, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || buffer == nullptr) return TMR_E_INVALIDARG;
  uint8_t stored[kMaxProtectedStored];
  uint32_t length = sizeof stored;
  ResultCode rc = ZCONF_GetBinEx(&state().shared, key->section, name, stored, &length);
  if (ZV_FAILED(rc)) return rc;
  // A stored value of 20 bytes needs a buffer of at least 17. The lengths are unsigned, so the
  // subtraction is made only above 3, where it cannot wrap.
  if (length > 3 && size < length - 3) return TMR_E_INVALIDARG;
  // Decoding goes to a local buffer first, so a failed decode leaves the caller's buffer
  // untouched.
  uint8_t plain[kMaxProtectedStored];
  size_t plain_length = 0;
  if (UnprotectConfigString(stored, length, plain, &plain_length) != 0) return TMR_E_FAIL;
  std::memcpy(buffer, plain, plain_length);
  buffer[plain_length] = '\0';
  return 0;
}

ResultCode TMR_ConfSetProtected(TmrConfKey *key, const char *name, const char *text) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (bad(key, name) || *name == '\0' || text == nullptr) return TMR_E_INVALIDARG;
  // The NUL is counted and protected with the text, so the longest text accepted has 255
  // characters.
  size_t n = std::strlen(text) + 1;
  if (n > kMaxProtectedText) return TMR_E_INVALIDARG;
  std::vector<uint8_t> stored(n + 4);
  size_t stored_length = 0;
  if (ProtectConfigString(reinterpret_cast<const uint8_t *>(text), n, stored.data(),
                          &stored_length) != 0)
    return TMR_E_FAIL;
  // Cuts the spare bytes off, so that only the length reported by the protection call is stored.
  stored.resize(stored_length);
  Edit e{Edit::kPutBin, key->section, name, "", 0, 0, stored};
  return tmrkv::change(e, true);
}

}  // extern "C"
