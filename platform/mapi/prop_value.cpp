/*
 * Builds single property values and files them by property id alone: the type half of a tag plays
 * no part in where a value lands or whether a lookup finds it.
 */
#include "mapi/prop_value.h"

namespace zv::mapi {

bool storable_type(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_DOUBLE:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_SYSTIME:
    case PT_CLSID:
    case PT_BINARY:
    case PT_MV_LONG:
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY:
      return true;
    default:
      return false;
  }
}

bool is_text_type(ULONG type) {
  ULONG base = type & ~MV_FLAG;
  return base == PT_STRING8 || base == PT_UNICODE;
}

PropValue make_long(ULONG tag, int64_t v) {
  PropValue p;
  p.tag = tag;
  p.i = v;
  return p;
}

PropValue make_text(ULONG tag, std::string utf8) {
  PropValue p;
  p.tag = tag;
  p.s = std::move(utf8);
  return p;
}

PropValue make_binary(ULONG tag, std::string bytes) { return make_text(tag, std::move(bytes)); }

// A value already held under the same id is replaced even when its type differs.
void put(PropMap &m, PropValue v) {
  uint16_t id = static_cast<uint16_t>(PROP_ID(v.tag));
  m[id] = std::move(v);
}

const PropValue *find(const PropMap &m, ULONG tag) {
  auto it = m.find(static_cast<uint16_t>(PROP_ID(tag)));
  return it == m.end() ? nullptr : &it->second;
}

// The bytes come back in the width they were stored in, with no conversion.
std::string text_of(const PropMap &m, ULONG tag) {
  const PropValue *v = find(m, tag);
  return v && is_text_type(PROP_TYPE(v->tag)) && !(PROP_TYPE(v->tag) & MV_FLAG) ? v->s : "";
}

// Two multi-valued strings of 3 and 5 bytes give 8 + 11 + 13 = 32.
uint64_t value_size(const PropValue &v) {
  uint64_t n = 8 + v.s.size();
  for (const auto &s : v.mv) n += s.size() + 8;
  n += v.mvl.size() * 4;
  return n;
}

}  // namespace zv::mapi
