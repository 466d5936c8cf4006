// The configuration text: parser, writer and the nodes of the parsed form. The parser does
// no I/O and takes no locks; it only reads the bytes it is given.
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_internal.h"

namespace zv::conf {

// Turns configuration text into a linked list of section, key and comment nodes and writes such a
// list back as text. The list hangs off a head node that the caller owns, in file order, so a key
// belongs to the nearest section before it. Parsing first empties the head and then appends one
// node per non-empty line; assembling walks the same chain. Nodes and their strings come from the
// C allocator and are released one by one or through the head. Failures return a code, which the
// reporting functions also put on the message stack.
uint32_t step_failed(int stacks, uint32_t code, const char *step, const char *caller) {
  ZMSTACK_Write(stacks, ZE_STEP_FAILED, code, step, caller);
  return code;
}

// Ignores case for ASCII letters only, without the locale; other bytes must match exactly. A null
// name equals only another null.
bool names_equal(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    // Reached only when both bytes are equal, so a zero here means both names ended together.
    if (x == 0) return true;
  }
}

// Takes a length because names and values are slices of a line with no NUL of their own. The
// result must be released with free().
char *copy_text(const char *text, size_t n) {
  char *p = static_cast<char *>(std::malloc(n + 1));
  if (p == nullptr) return nullptr;
  if (n != 0) std::memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

ConfigNode *new_node(uint16_t kind, uint16_t key_type, const char *name, size_t name_len,
                     const char *value, size_t value_len) {
  // Zeroed memory leaves next and both strings null, so free_node can take a node whose string
  // copies failed halfway.
  auto *node = static_cast<ConfigNode *>(std::calloc(1, sizeof(ConfigNode)));
  if (node == nullptr) return nullptr;
  node->kind = kind;
  node->key_type = key_type;
  node->name = copy_text(name, name_len);
  node->value = copy_text(value, value_len);
  if (node->name == nullptr || node->value == nullptr) {
    free_node(node);
    return nullptr;
  }
  return node;
}

// Frees this node alone and does not follow next; the caller must have saved that pointer.
void free_node(ConfigNode *node) {
  if (node == nullptr) return;
  std::free(node->name);
  std::free(node->value);
  std::free(node);
}

namespace {

// Covers tab, CR and LF but not the space, so leading spaces stay part of a line. The cast keeps
// bytes from 0x80 up from counting as negative.
inline bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

int type_of_letter(char c) {
  switch (c) {
    case 'S': case 's': return ZCONF_TYPE_STRING;
    case 'U': case 'u': return ZCONF_TYPE_ULONG;
    case 'B': case 'b': return ZCONF_TYPE_BIN;
    default: return -1;
  }
}

// One non-empty line [p, end) into a new node; null node with the code on failure.
uint32_t parse_line(const char *p, const char *end, ConfigNode **out) {
  *out = nullptr;
  if (*p == '#') {
    *out = new_node(ZCONF_NODE_COMMENT, 0, p + 1, static_cast<size_t>(end - p - 1), "", 0);
    return *out ? 0 : ZE_NO_MEMORY;
  }
  if (*p == '[') {
    const char *close = static_cast<const char *>(std::memchr(p + 1, ']', end - p - 1));
    // The name ends at the first bracket, and what follows it on the line is not kept.
    if (close == nullptr) return ZE_CONF_LINE_NO_BRACKET;
    *out = new_node(ZCONF_NODE_SECTION, 0, p + 1, static_cast<size_t>(close - p - 1), "", 0);
    return *out ? 0 : ZE_NO_MEMORY;
  }
  // Splitting at the first equals sign lets a value contain more of them. An empty key is refused.
  const char *eq = static_cast<const char *>(std::memchr(p, '=', end - p));
  if (eq == nullptr || eq == p) return ZE_CONF_LINE_NO_EQ;
  size_t key_len = static_cast<size_t>(eq - p);
  int type = ZCONF_TYPE_NONE;
  // "Port|U=80" has a key_len of 6 with the bar at index 4, which gives the number type and the
  // name "Port". The length test keeps a two-character key such as "|S" as a plain name.
  if (key_len > 2 && p[key_len - 2] == '|') {
    type = type_of_letter(p[key_len - 1]);
    if (type < 0) return ZE_CONF_LINE_BAD_TYPE;
    key_len -= 2;
  }
  *out = new_node(ZCONF_NODE_KEY, static_cast<uint16_t>(type), p, key_len, eq + 1,
                  static_cast<size_t>(end - eq - 1));
  return *out ? 0 : ZE_NO_MEMORY;
}

}  // namespace

ParseOutcome parse_quiet(const char *text, size_t length, ConfigNode *head) {
  // Frees what the head held, so it must be zeroed or hold a valid list on entry.
  ZCONF_FreeParsed(head);
  // The text is a C string: a NUL ends it (names and values are C strings too, and a NUL
  // inside one would cut it and could change how its line reads back).
  length = strnlen(text, length);
  ParseOutcome r;
  ConfigNode *tail = head;
  size_t pos = 0;
  for (;;) {
    while (pos < length && is_control(text[pos])) ++pos;
    if (pos >= length) return r;
    const char *start = text + pos;
    const char *nl = static_cast<const char *>(std::memchr(start, '\n', length - pos));
    const char *end = text + length;
    // Trailing control characters, such as the CR of a CRLF ending, are cut only from a line that
    // ends in a newline. A last line without one runs to the end of the text.
    if (nl != nullptr) {
      end = nl;
      while (end > start && is_control(end[-1])) --end;
    }
    // Counts non-empty lines only, so the number reported for an error can be lower than the
    // line's position in the file.
    ++r.line;
    ConfigNode *node = nullptr;
    uint32_t rc = parse_line(start, end, &node);
    if (rc != 0) {
      // Nodes from the lines before stay attached to the head, and the caller has to free them.
      r.code = rc;
      return r;
    }
    tail->next = node;
    tail = node;
    r.code = 0;
    // The trimmed characters and the newline are left for the skipping loop at the top.
    pos = static_cast<size_t>(end - text);
  }
}

uint32_t parse_reporting(const char *text, size_t length, ConfigNode *head, int stacks) {
  ParseOutcome r = parse_quiet(text, length, head);
  if (!ZV_FAILED(r.code)) return r.code;
  // Running out of memory is no fault of a line, so it is reported without a line number.
  if (r.code == ZE_NO_MEMORY) {
    ZMSTACK_Write(stacks, 0xE0650004u, 0u);
    step_failed(stacks, r.code, "ZMEM_alloc", "mystrdup");
  } else {
    ZMSTACK_Write(stacks, r.code, r.line);
    if (r.code == ZE_CONF_LINE_NO_EQ || r.code == ZE_CONF_LINE_BAD_TYPE)
      step_failed(stacks, r.code, "ParseKeyLine", "ParseLine");
  }
  return step_failed(stacks, r.code, "ParseLine", "Parse");
}

uint64_t assemble_estimate(const ConfigNode *head) {
  uint64_t need = 0;
  // Four bytes per node cover the worst case of a type suffix, an equals sign and a newline.
  // "Port|U=80" needs 4 + 2 + 4 = 10, its nine characters and the NUL.
  for (const ConfigNode *n = head->next; n != nullptr; n = n->next)
    need += std::strlen(n->name ? n->name : "") + std::strlen(n->value ? n->value : "") + 4;
  return need;
}

uint32_t assemble_to(const ConfigNode *head, std::string &out, int *bad_kind) {
  static const char *const kSuffix[] = {"", "|S", "|U", "|B"};
  out.clear();
  for (const ConfigNode *n = head->next; n != nullptr; n = n->next) {
    const char *name = n->name ? n->name : "";
    switch (n->kind) {
      case ZCONF_NODE_SECTION:
        out.append("[").append(name).append("]");
        break;
      case ZCONF_NODE_KEY:
        out.append(name);
        // The key type is used as an index, so the suffix table must keep the order of the type
        // values. A larger type is written without a suffix.
        if (n->key_type <= ZCONF_TYPE_BIN) out.append(kSuffix[n->key_type]);
        out.append("=").append(n->value ? n->value : "");
        break;
      case ZCONF_NODE_COMMENT:
        out.append("#").append(name);
        break;
      default:
        *bad_kind = n->kind;
        return ZE_CONF_BAD_NODE;
    }
    out.push_back('\n');
  }
  // Newlines only separate lines, so the one after the last node is removed.
  if (!out.empty()) out.pop_back();
  return ZI_GENERAL_OK;
}

}  // namespace zv::conf

using namespace zv::conf;

extern "C" ZV_EXPORT ResultCode ZCONF_Parse(const char *text, uint32_t length, ConfigNode *head) {
  if (head == nullptr || (text == nullptr && length != 0)) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  return parse_reporting(text ? text : "", length, head, ZMSTACK_LOG);
}

extern "C" ZV_EXPORT ResultCode ZCONF_Assemble(const ConfigNode *head, char *buffer,
                                               uint32_t *length) {
  if (head == nullptr || length == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  // An empty list gives length 0 and leaves the buffer untouched, without even a NUL.
  if (head->next == nullptr) {
    *length = 0;
    return ZI_GENERAL_OK;
  }
  const uint64_t need = assemble_estimate(head);
  if (need > 0xFFFFFFFFu) return step_failed(ZMSTACK_LOG, ZE_NO_MEMORY, "size", "ZCONF_Assemble");
  // The buffer is measured against the estimate, so one that would just hold the text can still be
  // refused. A length of 0 is a size query and writes no stack entry.
  if (buffer == nullptr || *length < need) {
    const bool query = *length == 0;
    *length = static_cast<uint32_t>(need);
    if (!query) ZMSTACK_Write(ZMSTACK_LOG, ZE_CONF_BUFFER);
    return ZE_CONF_BUFFER;
  }
  std::string text;
  int bad_kind = 0;
  uint32_t rc = assemble_to(head, text, &bad_kind);
  if (rc != ZI_GENERAL_OK) {
    ZMSTACK_Write(ZMSTACK_LOG, rc, bad_kind);
    return rc;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *length = static_cast<uint32_t>(text.size() + 1);
  return ZI_GENERAL_OK;
}

extern "C" ZV_EXPORT ResultCode ZCONF_FreeParsed(ConfigNode *head) {
  if (head == nullptr) return ZI_GENERAL_OK;
  ConfigNode *n = head->next;
  while (n != nullptr) {
    // Saved first, because free_node releases the memory that holds the link.
    ConfigNode *next = n->next;
    free_node(n);
    n = next;
  }
  // The head itself belongs to the caller and is not freed. Resetting it afterwards lets it be
  // parsed into or freed again.
  std::free(head->name);
  std::free(head->value);
  *head = ConfigNode{};
  return ZI_GENERAL_OK;
}
