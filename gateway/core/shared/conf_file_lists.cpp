// Numbered key lists (name0, name1, ... in one section), numbered sections and bulk reads of
// a conf_file. The list walks read quietly: a missing key ends a list and is no error, so
// they leave nothing on the caller's error stacks.
#include <cstdio>
#include <string>

#include "conf_file.h"

namespace {

std::string numbered(const char *name, long n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", n);
  return std::string(name) + digits;
}

// The value of a string (or untyped) key, without entries on the stacks; false when the
// section or key is missing or the key has another type.
bool quiet_string(const ConfigNode *head, const char *section, const std::string &key,
                  std::string &out) {
  uint32_t length = 0;
  uint32_t rc = ZCONF_GetStringEx(head, section, key.c_str(), ZCONF_TYPE_NONE, nullptr, &length,
                                  ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY);
  if (rc != ZE_CONF_BUFFER || length == 0) return false;
  out.assign(length, '\0');
  rc = ZCONF_GetStringEx(head, section, key.c_str(), ZCONF_TYPE_NONE, out.data(), &length, 3);
  if (ZV_FAILED(rc)) return false;
  out.resize(length - 1);
  return true;
}

// The stored key type of the first key of that name in the first section of that name.
int stored_type(const ConfigNode *head, const char *section, const std::string &key) {
  auto eq = [](const char *a, const char *b) {
    for (;; ++a, ++b) {
      unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return false;
      if (x == 0) return true;
    }
  };
  const ConfigNode *n = head->next;
  while (n != nullptr && !(n->kind == ZCONF_NODE_SECTION && eq(n->name, section))) n = n->next;
  if (n == nullptr) return -1;
  for (n = n->next; n != nullptr && n->kind != ZCONF_NODE_SECTION; n = n->next)
    if (n->kind == ZCONF_NODE_KEY && eq(n->name, key.c_str())) return n->key_type;
  return -1;
}

// A list entry is a string key: a numbered key of another type reads as missing, as the
// object's typed string read would.
bool list_entry(const ConfigNode *head, const char *section, const std::string &key,
                std::string &out) {
  const int type = stored_type(head, section, key);
  if (type != ZCONF_TYPE_NONE && type != ZCONF_TYPE_STRING) return false;
  return quiet_string(head, section, key, out);
}

}  // namespace

namespace conf_detail {

void read_list(const ConfigNode *head, const char *section, const char *name, conf_list &out) {
  out.clear();
  std::string value;
  for (long n = 0; list_entry(head, section, numbered(name, n), value); ++n) out.push_back(value);
}

uint32_t add_indexed(ConfigNode *head, const char *section, const char *name,
                     const std::string &value) {
  for (long n = 0;; ++n) {
    const std::string key = numbered(name, n);
    std::string stored;
    if (!list_entry(head, section, key, stored))
      return ZCONF_PutString(head, section, key.c_str(), value.c_str(), ZCONF_TYPE_STRING);
    if (stored == value) return 183;
  }
}

uint32_t remove_from_list(ConfigNode *head, const char *section, const char *name,
                          const std::string &value) {
  conf_list all;
  read_list(head, section, name, all);
  conf_list kept;
  for (const std::string &v : all)
    if (v != value) kept.push_back(v);
  if (kept.size() == all.size()) return 1168;
  uint32_t rc = ZCONF_DeleteSection(head, section);
  if (ZV_FAILED(rc)) return rc;
  long n = 0;
  for (const std::string &v : kept) {
    rc = ZCONF_PutString(head, section, numbered(name, n++).c_str(), v.c_str(), ZCONF_TYPE_STRING);
    if (ZV_FAILED(rc)) return rc;
  }
  return rc;
}

}  // namespace conf_detail

void ReadConfList(conf_file &file, const char *section, const char *name, conf_list &out) {
  conf_detail::read_list(file.parsed(), section, name, out);
}

uint32_t RemoveFromConfList(conf_file &file, const char *section, const char *name,
                            const std::string &value) {
  // Recorded as one change, so that a save re-applies it to the list as the file has it.
  conf_list before;
  conf_detail::read_list(file.parsed(), section, name, before);
  bool present = false;
  for (const std::string &v : before) present = present || v == value;
  if (!present) return 1168;
  return file.RemoveFromList(section, name, value);
}

uint32_t conf_file::GetStringList(const char *section, const char *count_key,
                                  const char *prefix, conf_list &out) const {
  uint32_t count = 0;
  uint32_t rc = GetULONG(section, count_key, &count);
  if (ZV_FAILED(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string value;
    rc = GetString(section, numbered(prefix, i).c_str(), value);
    if (ZV_FAILED(rc)) return rc;
    out.push_back(value);
  }
  return 0;
}

uint32_t conf_file::GetSectionValues(const char *count_section, const char *section_prefix,
                                     const char *key, conf_list &out) const {
  uint32_t count = 0;
  uint32_t rc = GetULONG(count_section, "num", &count);
  if (ZV_FAILED(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    std::string value;
    rc = GetString(numbered(section_prefix, i).c_str(), key, value);
    if (ZV_FAILED(rc)) return rc;
    out.push_back(value);
  }
  return 0;
}

void conf_file::GetValues(const char *section, const std::vector<std::string> &text_keys,
                          const std::vector<std::string> &number_keys,
                          const std::vector<std::string> &bin_keys, conf_values &out) const {
  for (const std::string &k : text_keys) {
    std::string value;
    if (ZV_FAILED(GetString(section, k.c_str(), value))) value.clear();
    out.texts.push_back(value);
  }
  for (const std::string &k : number_keys) {
    uint32_t value = 0;
    if (ZV_FAILED(GetULONG(section, k.c_str(), &value))) value = 0xFFFFFFFFu;
    out.numbers.push_back(value);
  }
  for (const std::string &k : bin_keys) {
    std::vector<uint8_t> bytes;
    uint32_t length = 0;
    uint32_t rc = ZCONF_GetBinEx(&parsed_, section, k.c_str(), nullptr, &length);
    if (rc == ZE_CONF_BUFFER && length > 0) {
      bytes.assign(length, 0);
      rc = ZCONF_GetBinEx(&parsed_, section, k.c_str(), bytes.data(), &length);
      if (ZV_FAILED(rc)) bytes.clear(); else bytes.resize(length);
    }
    out.bins.push_back(bytes);
  }
}
