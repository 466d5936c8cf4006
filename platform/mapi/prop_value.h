// Property values as the layer keeps them: 8-bit text as the caller's bytes (in the profile's
// code page; converted only when asked for in the other width), wide text in UTF-8, binaries
// as bytes, sizes 64-bit. A property
// bag maps the property id to its value; each id has one type.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mapi/mapi_defs.h"

namespace zv::mapi {

struct PropValue {
  ULONG tag = 0;
  int64_t i = 0;                // I2, LONG, BOOLEAN, I8, SYSTIME (FILETIME ticks), ERROR
  double d = 0;                 // DOUBLE
  std::string s;                // STRING8 bytes, UNICODE UTF-8, BINARY bytes, CLSID (16 bytes)
  std::vector<std::string> mv;  // MV_STRING8 bytes, MV_UNICODE UTF-8, MV_BINARY
  std::vector<int32_t> mvl;     // MV_LONG
  bool operator==(const PropValue &) const = default;
};

// Property id (upper 16 bits of the tag) to value.
using PropMap = std::map<uint16_t, PropValue>;

// Whether the layer stores this type (PT_OBJECT, PT_ERROR and PT_NULL are not stored).
bool storable_type(ULONG type);
bool is_text_type(ULONG type);  // STRING8, UNICODE and their multi-valued forms

PropValue make_long(ULONG tag, int64_t v);
PropValue make_text(ULONG tag, std::string utf8);
PropValue make_binary(ULONG tag, std::string bytes);

void put(PropMap &m, PropValue v);
const PropValue *find(const PropMap &m, ULONG tag);  // by id; null when absent
std::string text_of(const PropMap &m, ULONG tag);    // "" when absent

// Approximate bytes of a value, for PR_MESSAGE_SIZE and the stream limit.
uint64_t value_size(const PropValue &v);

}  // namespace zv::mapi
