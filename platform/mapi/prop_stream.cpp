// A property opened as a stream (bodies, attachment data): the value's bytes in memory,
// written back into the owner's bag at Commit. Text can be opened in either width.
#include <cstring>
#include <ctime>

#include "mapi/codepage.h"
#include "mapi/mem_stream.h"
#include "mapi/objects.h"

namespace zv::mapi {

namespace {

// The value's bytes as a stream of the wanted type: 8-bit text in the code page cp, wide text
// as UTF-16LE; a text stored in the other width is converted.
HRESULT stream_bytes(const PropValue &v, ULONG type, const std::string &cp, std::string &out) {
  ULONG stored = PROP_TYPE(v.tag);
  if (type == PT_BINARY || stored == type) {
    if (stored != type) return MAPI_E_NOT_FOUND;
    if (type != PT_UNICODE) {
      out = v.s;
      return S_OK;
    }
  }
  if (type == PT_STRING8)
    return stored == PT_UNICODE && utf8_to_cp(cp, v.s, out) ? S_OK : MAPI_E_BAD_CHARWIDTH;
  std::string utf8 = v.s;
  if (stored == PT_STRING8 && !cp_to_utf8(cp, v.s, utf8)) return MAPI_E_BAD_CHARWIDTH;
  if (stored != PT_STRING8 && stored != PT_UNICODE) return MAPI_E_NOT_FOUND;
  std::u16string w;
  if (!utf8_to_utf16(utf8, w)) return MAPI_E_BAD_CHARWIDTH;
  out.assign(reinterpret_cast<const char *>(w.data()), w.size() * 2);
  return S_OK;
}

// What a stream of the type writes back: wide text from UTF-16LE to the UTF-8 kept.
HRESULT stored_value(ULONG tag, const std::string &bytes, PropValue &out) {
  if (PROP_TYPE(tag) != PT_UNICODE) {
    out = make_binary(tag, bytes);
    return S_OK;
  }
  if (bytes.size() % 2) return MAPI_E_BAD_CHARWIDTH;
  std::u16string w(bytes.size() / 2, u'\0');
  std::memcpy(w.data(), bytes.data(), bytes.size());
  std::string utf8;
  if (!utf16_to_utf8(w.c_str(), utf8)) return MAPI_E_BAD_CHARWIDTH;
  out = make_text(tag, std::move(utf8));
  return S_OK;
}

}  // namespace

HRESULT open_prop_stream(const CorePtr &core, PropMap &bag, ULONG tag, ULONG flags, IUnknown *owner,
                         std::function<void()> changed, IUnknown **out, const std::string &cp) {
  ULONG type = PROP_TYPE(tag);
  if (type == PT_OBJECT) type = PT_BINARY;
  if (type != PT_STRING8 && type != PT_UNICODE && type != PT_BINARY) return MAPI_E_NO_SUPPORT;
  ULONG stored_tag = CHANGE_PROP_TYPE(tag, type);
  auto data = std::make_shared<std::string>();
  const PropValue *v = find(bag, stored_tag);
  if (flags & MAPI_CREATE) {
    // MAPI_CREATE starts from an empty value whether or not one was there.
  } else if (!v) {
    return MAPI_E_NOT_FOUND;
  } else {
    HRESULT hr = stream_bytes(*v, type, cp.empty() ? core->profile.codepage : cp, *data);
    if (hr != S_OK) return hr;
  }
  bool writable = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  PropMap *target = &bag;
  StreamSink sink = [core, target, stored_tag, changed](const std::string &bytes) {
    MAPI_LOCK(core);
    PropValue value;
    HRESULT hr = stored_value(stored_tag, bytes, value);
    if (hr != S_OK) return hr;
    put(*target, std::move(value));
    if (changed) changed();
    return S_OK;
  };
  *out = new_mem_stream(data, sink, writable, owner);
  return S_OK;
}

std::string message_codepage(const PropMap &props, const std::string &fallback) {
  const PropValue *cpid = find(props, PR_INTERNET_CPID);
  std::string name = cpid && PROP_TYPE(cpid->tag) == PT_LONG
                         ? codepage_name(static_cast<LONG>(cpid->i))
                         : std::string();
  return name.empty() ? fallback : name;
}

FILETIME now_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                   static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

PropValue filetime_value(ULONG tag, FILETIME ft) {
  return make_long(tag, static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                             ft.dwLowDateTime));
}

}  // namespace zv::mapi
