// Editing a parsed configuration: sections and keys. Every edit builds its nodes before it
// links them, so a failure leaves the configuration as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_internal.h"

namespace zv::conf {

namespace {

bool has_line_break(const char *s) { return std::strpbrk(s, "\r\n") != nullptr; }

// The refused text is named in a free entry; the code tells the caller what happened.
uint32_t refuse(const char *what) {
  std::string text = "Config text refused (line break, ']' or a key name that reads back "
                     "differently): ";
  // At most 200 bytes of the refused text go into the entry, so a very long argument cannot swell
  // it.
  text.append(what, std::min<size_t>(std::strlen(what), 200));
  ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, text.c_str());
  return ZE_CONF_BAD_TEXT;
}

uint32_t bad_argument() {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
  return ZE_GENERAL_EMPTY;
}

// The last node of the section that starts at node `section` (the section node itself when
// it has no lines).
ConfigNode *section_end(ConfigNode *section) {
  // For the nodes [A], x, y, [B] the result for A is y, whose next is [B] or, in the last section,
  // null.
  ConfigNode *n = section;
  while (n->next != nullptr && n->next->kind != ZCONF_NODE_SECTION) n = n->next;
  return n;
}

// An empty configuration gives head itself, so appending needs no special case.
ConfigNode *last_node(ConfigNode *head) {
  ConfigNode *n = head;
  while (n->next != nullptr) n = n->next;
  return n;
}

// The node before the first section of that name (so that it can be unlinked).
ConfigNode *before_section(ConfigNode *head, const char *name) {
  // The list is linked one way only, so unlinking needs the node in front. Starting at head covers
  // a section that is the very first node.
  for (ConfigNode *n = head; n->next != nullptr; n = n->next)
    if (n->next->kind == ZCONF_NODE_SECTION && names_equal(n->next->name, name)) return n;
  return nullptr;
}

uint32_t no_section(const char *section) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_NO_SECTION, section);
  return ZE_CONF_NO_SECTION;
}

}  // namespace

uint32_t check_section_name(const char *name) {
  // The name is written between brackets on one line, so "]" or a line break inside it would
  // change what is read back. An empty name passes.
  if (std::strchr(name, ']') != nullptr || has_line_break(name)) return ZE_CONF_BAD_TEXT;
  return 0;
}

uint32_t check_key_name(const char *key, int key_type) {
  const size_t n = std::strlen(key);
  // The first "=" separates the key from its value, so one inside the name would move part of the
  // name into the value.
  if (n == 0 || has_line_break(key) || std::strchr(key, '=') != nullptr) return ZE_CONF_BAD_TEXT;
  // A line starts at its first byte above 0x1F, and "#" or "[" there make another kind.
  if (static_cast<unsigned char>(key[0]) < 0x20 || key[0] == '#' || key[0] == '[')
    return ZE_CONF_BAD_TEXT;
  // An untyped name that ends like a type suffix would read back as another key.
  if (key_type == ZCONF_TYPE_NONE && n > 2 && key[n - 2] == '|') return ZE_CONF_BAD_TEXT;
  return 0;
}

uint32_t check_value(const char *value) {
  const size_t n = std::strlen(value);
  if (has_line_break(value)) return ZE_CONF_BAD_TEXT;
  // Control bytes at the end of a line are cut when the file is read back.
  if (n != 0 && static_cast<unsigned char>(value[n - 1]) < 0x20) return ZE_CONF_BAD_TEXT;
  return 0;
}

ConfigNode *find_section(const ConfigNode *head, const char *name) {
  // The search begins after head, which is only the anchor of the list. Of several sections with
  // equal names the first is found.
  for (ConfigNode *n = head->next; n != nullptr; n = n->next)
    if (n->kind == ZCONF_NODE_SECTION && names_equal(n->name, name)) return n;
  return nullptr;
}

ConfigNode *find_key(ConfigNode *section, const char *key) {
  // Stops at the next section, so a key of the same name further down is not taken for one of this
  // section.
  for (ConfigNode *n = section->next; n != nullptr && n->kind != ZCONF_NODE_SECTION; n = n->next)
    if (n->kind == ZCONF_NODE_KEY && names_equal(n->name, key)) return n;
  return nullptr;
}

}  // namespace zv::conf

using namespace zv::conf;

extern "C" ZV_EXPORT ResultCode ZCONF_AddSection(ConfigNode *head, const char *name) {
  if (head == nullptr || name == nullptr) return bad_argument();
  if (check_section_name(name) != 0) return refuse(name);
  // Names are compared without regard to ASCII case, so adding "MAIN" is refused when "Main"
  // exists.
  if (find_section(head, name) != nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_SECTION_EXISTS, name);
    return ZE_CONF_SECTION_EXISTS;
  }
  ConfigNode *node = new_node(ZCONF_NODE_SECTION, 0, name, std::strlen(name), "", 0);
  if (node == nullptr) return step_failed(ZMSTACK_LOG, ZE_NO_MEMORY, "ZMEM_alloc", "ZCONF_AddSection");
  last_node(head)->next = node;
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_DeleteSection(ConfigNode *head, const char *name) {
  if (head == nullptr || name == nullptr) return bad_argument();
  ConfigNode *prev = before_section(head, name);
  if (prev == nullptr) return no_section(name);
  ConfigNode *n = prev->next;
  // The end is found before anything is freed. For [A], x, [B], y, deleting A links head to [B]
  // and frees [A] and x. In the last section stop is null and the loop runs to the end of the
  // list.
  ConfigNode *stop = section_end(n)->next;
  prev->next = stop;
  while (n != stop) {
    ConfigNode *next = n->next;
    free_node(n);
    n = next;
  }
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_DeleteKey(ConfigNode *head, const char *section,
                                                const char *key) {
  if (head == nullptr || section == nullptr || key == nullptr) return bad_argument();
  ConfigNode *sec = find_section(head, section);
  if (sec == nullptr) return no_section(section);
  // n stays one node behind the one examined, starting at the section node, so the first key can
  // be unlinked like the others. Only the first match is removed.
  for (ConfigNode *n = sec; n->next != nullptr && n->next->kind != ZCONF_NODE_SECTION; n = n->next) {
    ConfigNode *k = n->next;
    if (k->kind == ZCONF_NODE_KEY && names_equal(k->name, key)) {
      n->next = k->next;
      free_node(k);
      return 0;
    }
  }
  ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_NO_KEY, key, section);
  return ZE_CONF_NO_KEY;
}

extern "C" ZV_EXPORT ResultCode ZCONF_RenameSection(ConfigNode *head, const char *name,
                                                    const char *new_name) {
  if (head == nullptr || name == nullptr || new_name == nullptr) return bad_argument();
  if (check_section_name(new_name) != 0) return refuse(new_name);
  ConfigNode *sec = find_section(head, name);
  if (sec == nullptr) return no_section(name);
  // The copy is made before the old name is freed, so running out of memory leaves the section
  // with its old name.
  char *copy = copy_text(new_name, std::strlen(new_name));
  if (copy == nullptr)
    return step_failed(ZMSTACK_LOG, ZE_NO_MEMORY, "ZMEM_alloc", "ZCONF_RenameSection");
  std::free(sec->name);
  sec->name = copy;
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_PutString(ConfigNode *head, const char *section,
                                                const char *key, const char *value,
                                                int key_type) {
  if (head == nullptr || section == nullptr || key == nullptr) return bad_argument();
  if (key_type < ZCONF_TYPE_NONE || key_type > ZCONF_TYPE_BIN) return bad_argument();
  if (value == nullptr) value = "";
  if (check_section_name(section) != 0) return refuse(section);
  if (check_key_name(key, key_type) != 0) return refuse(key);
  // The key is named in the entry, not the value, so the refused value does not reach the log
  // stack.
  if (check_value(value) != 0) return refuse(key);

  const auto type = static_cast<uint16_t>(key_type);
  ConfigNode *sec = find_section(head, section);
  // The key is looked up by name alone. An existing key of another type is replaced, not joined by
  // a second one, and takes over the new type and the new spelling of the name.
  ConfigNode *existing = sec ? find_key(sec, key) : nullptr;
  if (existing != nullptr) {
    // Both copies exist before the old strings are freed. This keeps the key whole when memory
    // runs out, and also allows key or value to point at the strings being replaced.
    char *name = copy_text(key, std::strlen(key));
    char *val = copy_text(value, std::strlen(value));
    if (name == nullptr || val == nullptr) {
      std::free(name);
      std::free(val);
      return step_failed(ZMSTACK_LOG, ZE_NO_MEMORY, "ZMEM_alloc", "ZCONF_PutString");
    }
    std::free(existing->name);
    std::free(existing->value);
    existing->name = name;
    existing->value = val;
    existing->key_type = type;
    return 0;
  }
  ConfigNode *node = new_node(ZCONF_NODE_KEY, type, key, std::strlen(key), value, std::strlen(value));
  // A missing section is created along with the key. Nothing is linked until both nodes exist, so
  // a failure cannot leave an empty section behind.
  ConfigNode *new_sec = sec ? nullptr : new_node(ZCONF_NODE_SECTION, 0, section, std::strlen(section), "", 0);
  if (node == nullptr || (sec == nullptr && new_sec == nullptr)) {
    free_node(node);
    free_node(new_sec);
    return step_failed(ZMSTACK_LOG, ZE_NO_MEMORY, "ZMEM_alloc", "ZCONF_PutString");
  }
  if (sec == nullptr) {
    // The new section goes to the end of the list, with the key as its only line.
    last_node(head)->next = new_sec;
    new_sec->next = node;
    return 0;
  }
  // The key goes after the last line of its section, comments included. node->next must be set
  // first, or the sections that follow would be lost.
  ConfigNode *after = section_end(sec);
  node->next = after->next;
  after->next = node;
  return 0;
}

extern "C" ZV_EXPORT ResultCode ZCONF_PutULONG(ConfigNode *head, const char *section,
                                               const char *key, uint32_t value) {
  // The largest value, 4294967295, needs 10 digits and a terminator, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return ZCONF_PutString(head, section, key, text, ZCONF_TYPE_ULONG);
}

extern "C" ZV_EXPORT ResultCode ZCONF_PutBin(ConfigNode *head, const char *section,
                                             const char *key, const BYTE *data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) return bad_argument();
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The length is widened before it is doubled, so a large int does not overflow.
  text.reserve(static_cast<size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    // High half first: the bytes 0x0A and 0xFF become "0AFF". A length of 0 stores an empty value.
    text.push_back(kHex[data[i] >> 4]);
    text.push_back(kHex[data[i] & 0xF]);
  }
  return ZCONF_PutString(head, section, key, text.c_str(), ZCONF_TYPE_BIN);
}
