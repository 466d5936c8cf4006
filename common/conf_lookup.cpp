// Reading values out of a parsed configuration: the lookup, the 32-bit number rule and the
// hexadecimal binary rule.
#include <cstring>
#include <vector>

#include "conf_internal.h"

namespace zv::conf {

// Answers string, number and binary reads by searching the section and key list of a parsed
// configuration and copying the value text out. The quiet lookup does the search and returns a
// code, the reporting one adds message stack entries for it, and the number and binary reads
// convert the text that the reporting one delivers. The exported functions check their pointers
// first and then pass ZMSTACK_LOG down as the stack. In the string and binary reads, the length
// argument carries the buffer size in and the used or needed size out.
uint32_t lookup_quiet(const ConfigNode *head, const char *section, const char *key,
                      uint32_t key_type, char *buffer, uint32_t *length,
                      const ConfigNode **found) {
  ConfigNode *sec = find_section(head, section);
  if (sec == nullptr) return ZE_CONF_NO_SECTION;
  ConfigNode *k = find_key(sec, key);
  if (k == nullptr) return ZE_CONF_NO_KEY;
  // Set before the type check, because the report of a type mismatch reads the stored type through
  // this node.
  if (found != nullptr) *found = k;
  // Type 0 on either side matches anything, so an untyped key can be read as a number and an
  // untyped request reads a typed key.
  if (key_type != 0 && k->key_type != 0 && k->key_type != key_type) return ZE_CONF_BAD_TYPE;
  const size_t n = std::strlen(k->value);
  // The capacity has to be saved before the length is overwritten with the needed size, which
  // counts the final NUL. A caller whose buffer is too small thus learns what to allocate.
  const uint32_t capacity = *length;
  *length = static_cast<uint32_t>(n + 1);
  if (buffer == nullptr || capacity < n + 1) return ZE_CONF_BUFFER;
  std::memcpy(buffer, k->value, n + 1);
  return ZI_GENERAL_OK;
}

uint32_t lookup_reporting(const ConfigNode *head, const char *section, const char *key,
                          uint32_t key_type, char *buffer, uint32_t *length, int flags,
                          int stacks) {
  // Kept because the lookup overwrites the length, and the old value is what tells a size query
  // from a buffer that was too small.
  const uint32_t capacity = *length;
  const ConfigNode *k = nullptr;
  const uint32_t rc = lookup_quiet(head, section, key, key_type, buffer, length, &k);
  switch (rc) {
    case ZE_CONF_NO_SECTION:
      if (!(flags & ZCONF_QUIET_SECTION)) ZMSTACK_Write(stacks, rc, section);
      break;
    case ZE_CONF_NO_KEY:
      if (!(flags & ZCONF_QUIET_KEY)) ZMSTACK_Write(stacks, rc, key, section);
      break;
    case ZE_CONF_BAD_TYPE:
      ZMSTACK_Write(stacks, rc, static_cast<int>(key_type), key, section,
                    static_cast<int>(k->key_type));
      break;
    case ZE_CONF_BUFFER:
      // A zero capacity is a plain size query, so its buffer code leaves no entry on the stack.
      if (capacity != 0) ZMSTACK_Write(stacks, rc);
      break;
    default:
      break;
  }
  return rc;
}

// Empty text counts as 0. On failure the value is left as it was.
uint32_t number_from_text(const char *text, uint32_t *value) {
  if (*text == '\0') {
    *value = 0;
    return 0;
  }
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // The sign is only remembered here and applied to the finished number, so "-5" becomes
  // 4294967291 by unsigned wraparound.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char *digits = p;
  uint64_t acc = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    acc = acc * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping at each step keeps the 64-bit accumulator from overflowing however many digits
    // follow, while the flag remembers that the number was too large.
    if (acc > 0xFFFFFFFFu) {
      overflow = true;
      acc = 0xFFFFFFFFu;
    }
  }
  // Like strtoul: without digits nothing is converted and the whole text is left over.
  if (p == digits || *p != '\0') return ZE_CONF_NOT_INTEGER;
  uint32_t result = 0xFFFFFFFFu;
  if (!overflow) result = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(acc))
                                   : static_cast<uint32_t>(acc);
  // The maximum doubles as the overflow result, so it is accepted only from these two exact
  // spellings. "4294967296" ends here as too long, and so does "+4294967295".
  if (result == 0xFFFFFFFFu && std::strcmp(text, "-1") != 0 && std::strcmp(text, "4294967295") != 0)
    return ZE_CONF_TOO_LONG_INT;
  *value = result;
  return ZS_CONF_OK;
}

uint32_t get_ulong(const ConfigNode *head, const char *section, const char *key,
                   uint32_t *value, int stacks, const char *caller) {
  char text[160];
  uint32_t length = sizeof text;
  uint32_t rc = lookup_reporting(head, section, key, ZCONF_TYPE_ULONG, text, &length, 0, stacks);
  // Text that does not fit in 160 bytes with its NUL is reported as a number that is too long, not
  // as a buffer problem, since the caller supplied no text buffer.
  if (rc == ZE_CONF_BUFFER) {
    ZMSTACK_Write(stacks, ZE_CONF_TOO_LONG_INT, "");
    return step_failed(stacks, ZE_CONF_TOO_LONG_INT, "GetULongFromString", caller);
  }
  if (ZV_FAILED(rc)) return step_failed(stacks, rc, "GetStringFromParsed", caller);
  rc = number_from_text(text, value);
  if (ZV_FAILED(rc)) {
    ZMSTACK_Write(stacks, rc, text);
    return step_failed(stacks, rc, "GetULongFromString", caller);
  }
  return rc;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t get_bin(const ConfigNode *head, const char *section, const char *key, uint8_t *buffer,
                 uint32_t *length, int stacks, const char *caller) {
  // A null buffer makes the call a size query, whatever the length says.
  const uint32_t capacity = buffer != nullptr ? *length : 0;
  // The text buffer is twice the capacity plus one, but never more than the value needs.
  uint32_t probe = 0;
  // If the key is missing or has the wrong type the probe stays 0, and the reporting lookup below
  // then returns that failure.
  lookup_quiet(head, section, key, ZCONF_TYPE_BIN, nullptr, &probe, nullptr);
  const uint64_t want = capacity == 0 ? 0 : 2ull * capacity + 1;
  uint32_t text_len = want > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(want);
  // The allocation may be smaller than text_len claims. This holds because the lookup copies at
  // most probe bytes, so a huge caller capacity does not cause a huge allocation.
  std::vector<char> text(capacity == 0 ? 0 : (text_len < probe ? text_len : probe) + 1);
  uint32_t rc = lookup_reporting(head, section, key, ZCONF_TYPE_BIN,
                                 text.empty() ? nullptr : text.data(), &text_len, 0, stacks);
  // The size reported back is an upper bound: eight digits give a text_len of 9 and a reported
  // length of 5, although four bytes are enough.
  if (rc == ZE_CONF_BUFFER) {
    *length = text_len / 2 + 1;
    return capacity == 0 ? rc : step_failed(stacks, rc, "GetStringFromParsed", caller);
  }
  if (ZV_FAILED(rc)) return step_failed(stacks, rc, "GetStringFromParsed", caller);
  // The buffer is not null here, because a capacity of zero cannot get past the buffer code above.
  std::memset(buffer, 0, capacity);
  // text_len now counts the NUL, so eight digits give (9 - 1) / 2 = 4 bytes. The lookup accepted
  // at most 2 * capacity digits, which keeps this within the caller's buffer.
  const uint32_t bytes = (text_len - 1) / 2;
  *length = bytes;
  for (uint32_t i = 0; i < bytes; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      ZMSTACK_Write(stacks, ZE_CONF_NOT_HEX, static_cast<int>(text[2 * i]),
                    static_cast<int>(text[2 * i + 1]));
      return step_failed(stacks, ZE_CONF_NOT_HEX, "HexToBinary", caller);
    }
    buffer[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return 0;
}

}  // namespace zv::conf

using namespace zv::conf;

extern "C" ZV_EXPORT ResultCode ZCONF_GetStringEx(const ConfigNode *head, const char *section,
                                                  const char *key, uint32_t key_type,
                                                  char *buffer, uint32_t *length, int flags) {
  if (head == nullptr || section == nullptr || key == nullptr || length == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  const uint32_t capacity = *length;
  uint32_t rc = lookup_reporting(head, section, key, key_type, buffer, length, flags, ZMSTACK_LOG);
  if (!ZV_FAILED(rc)) return rc;
  // Results the caller asked to keep quiet, and size queries, get no step entry either, so the
  // stack stays as it was for them.
  const bool quiet = (rc == ZE_CONF_NO_SECTION && (flags & ZCONF_QUIET_SECTION)) ||
                     (rc == ZE_CONF_NO_KEY && (flags & ZCONF_QUIET_KEY)) ||
                     (rc == ZE_CONF_BUFFER && capacity == 0);
  return quiet ? rc : step_failed(ZMSTACK_LOG, rc, "GetStringFromParsed", "ZCONF_GetStringEx");
}

extern "C" ZV_EXPORT ResultCode ZCONF_GetULONGEx(const ConfigNode *head, const char *section,
                                                 const char *key, uint32_t *value) {
  if (head == nullptr || section == nullptr || key == nullptr || value == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  return get_ulong(head, section, key, value, ZMSTACK_LOG, "ZCONF_GetULONGEx");
}

// The buffer may be null, which asks for the size only, so it is not among the checked arguments.
extern "C" ZV_EXPORT ResultCode ZCONF_GetBinEx(const ConfigNode *head, const char *section,
                                               const char *key, BYTE *buffer, uint32_t *length) {
  if (head == nullptr || section == nullptr || key == nullptr || length == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  return get_bin(head, section, key, buffer, length, ZMSTACK_LOG, "ZCONF_GetBinEx");
}
