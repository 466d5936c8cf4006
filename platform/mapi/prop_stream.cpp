// A property opened as a stream (bodies, attachment data): the value's bytes in memory,
// written back into the owner's bag at Commit.
#include <ctime>

#include "mapi/mem_stream.h"
#include "mapi/objects.h"

namespace zv::mapi {

HRESULT open_prop_stream(const CorePtr &core, PropMap &bag, ULONG tag, ULONG flags, IUnknown *owner,
                         std::function<void()> changed, IUnknown **out) {
  ULONG type = PROP_TYPE(tag);
  if (type == PT_OBJECT) type = PT_BINARY;
  if (type != PT_STRING8 && type != PT_BINARY) return MAPI_E_NO_SUPPORT;
  ULONG stored_tag = CHANGE_PROP_TYPE(tag, type);
  auto data = std::make_shared<std::string>();
  const PropValue *v = find(bag, stored_tag);
  if (flags & MAPI_CREATE) {
    // MAPI_CREATE starts from an empty value whether or not one was there.
  } else if (!v || PROP_TYPE(v->tag) != type) {
    return MAPI_E_NOT_FOUND;
  } else {
    *data = v->s;
  }
  bool writable = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  PropMap *target = &bag;
  StreamSink sink = [core, target, stored_tag, changed](const std::string &bytes) {
    MAPI_LOCK(core);
    put(*target, make_binary(stored_tag, bytes));
    if (changed) changed();
    return S_OK;
  };
  *out = new_mem_stream(data, sink, writable, owner);
  return S_OK;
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
