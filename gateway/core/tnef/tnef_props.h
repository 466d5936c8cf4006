// MAPI property lists inside TNEF attributes (attAttachment, attMsgProps): a count, then
// properties of tag, optional name and value(s), every value padded to 4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t attAttachment = 0x00069005u;
constexpr uint16_t PR_ATTACH_MIME_TAG_ID = 0x370E;

// The value of the first single-valued string property (8-bit or UTF-16) with the given id
// in a property list. A UTF-16 value is returned only when it is plain ASCII. False when
// the list holds no such property or is malformed before it is found. Never reads beyond
// the list.
bool tnef_find_string_property(std::string_view list, uint16_t id, std::string &value);
