// The remote mode of the configuration file functions: a call with a server goes to the
// configuration server over the parameter exchange instead of the local files. The three
// wire functions (read file, write file, get string) come from the exchange's client; the
// number and binary reads and the Set functions are built on them here, as the local ones
// are built on the cache.
#include <cstring>
#include <string>
#include <vector>

#include "conf_internal.h"

#include "rpc_conf_client.h"

namespace zv::conf {

namespace {

// Serves configuration calls that name a server by combining three wire calls with the local
// parsing and conversion code. A typed read fetches the value as text, wraps it in a one-key list
// and runs the local getter on it. An update reads the whole file, parses it, applies the edit to
// the node list, assembles the text and sends it back. String reads and whole-file transfers pass
// straight through to the wire functions.
uint32_t wire_get_string(const ConfigServer *server, const char *path, const char *section,
                         const char *key, uint32_t key_type, char *buffer, uint32_t *length) {
  return rpc::remote_get_string(server, path, section, key, key_type, buffer, length);
}

uint32_t wire_read_file(const ConfigServer *server, const char *path, char *buffer,
                        uint32_t *length) {
  return rpc::remote_read_file(server, path, buffer, length);
}

uint32_t wire_write_file(const ConfigServer *server, const char *path, const char *text,
                         uint32_t length) {
  return rpc::remote_write_file(server, path, text, length);
}

// A one-key configuration holding a value the server sent, so that the local number and
// binary rules apply to it unchanged.
struct OneKey {
  // Owns both nodes through its next chain, and the destructor frees them. A copy would free them
  // a second time, so the object is used in place.
  ConfigNode head{};
  OneKey(const char *section, const char *key, const std::string &value, uint16_t type) {
    ConfigNode *s = new_node(ZCONF_NODE_SECTION, 0, section, std::strlen(section), "", 0);
    ConfigNode *k = new_node(ZCONF_NODE_KEY, type, key, std::strlen(key), value.data(), value.size());
    // Both nodes are linked or neither is. After a failed allocation the list stays empty, and the
    // getter then reports a missing section.
    if (s != nullptr && k != nullptr) {
      head.next = s;
      s->next = k;
    } else {
      free_node(s);
      free_node(k);
    }
  }
  ~OneKey() { ZCONF_FreeParsed(&head); }
};

uint32_t remote_value(const ConfigServer *server, const char *path, const char *section,
                      const char *key, uint32_t key_type, size_t capacity, std::string &out,
                      const char *caller) {
  // The extra zero byte lies beyond the length given to the wire call, so the text still ends
  // there if the reply fills the whole capacity without a NUL.
  std::vector<char> buffer(capacity + 1, '\0');
  uint32_t length = static_cast<uint32_t>(capacity);
  uint32_t rc = wire_get_string(server, path, section, key, key_type, buffer.data(), &length);
  if (ZV_FAILED(rc)) return step_failed(ZMSTACK_LOG, rc, "ZCONF_GetString", caller);
  out.assign(buffer.data());
  return 0;
}

}  // namespace

uint32_t remote_get_string(const ConfigServer *server, const char *path, const char *section,
                           const char *key, uint32_t key_type, char *buffer, uint32_t *length) {
  return wire_get_string(server, path, section, key, key_type, buffer, length);
}

uint32_t remote_read_file(const ConfigServer *server, const char *path, char *buffer,
                          uint32_t *length) {
  return wire_read_file(server, path, buffer, length);
}

uint32_t remote_write_file(const ConfigServer *server, const char *path, const char *text,
                           uint32_t length) {
  return wire_write_file(server, path, text, length);
}

uint32_t remote_get_ulong(const ConfigServer *server, const char *path, const char *section,
                          const char *key, uint32_t *value) {
  std::string text;
  // 160 is also the size of the text buffer in get_ulong.
  uint32_t rc = remote_value(server, path, section, key, ZCONF_TYPE_ULONG, 160, text, "ZCONF_GetULONG");
  if (rc != 0) return rc;
  OneKey one(section, key, text, ZCONF_TYPE_ULONG);
  return get_ulong(&one.head, section, key, value, ZMSTACK_LOG, "ZCONF_GetULONG");
}

uint32_t remote_get_bin(const ConfigServer *server, const char *path, const char *section,
                        const char *key, uint8_t *buffer, uint32_t *length) {
  const uint64_t capacity = buffer != nullptr ? *length : 0;
  std::string text;
  // Two digits per byte plus the NUL: a 16-byte buffer asks for 33 characters. A size query has no
  // capacity to derive this from, so it fetches up to 0x10000 characters and lets get_bin work out
  // the size from the text.
  uint32_t rc = remote_value(server, path, section, key, ZCONF_TYPE_BIN,
                             static_cast<size_t>(capacity == 0 ? 0x10000 : 2 * capacity + 1),
                             text, "ZCONF_GetBin");
  if (rc != 0) return rc;
  OneKey one(section, key, text, ZCONF_TYPE_BIN);
  return get_bin(&one.head, section, key, buffer, length, ZMSTACK_LOG, "ZCONF_GetBin");
}

uint32_t remote_update(const ConfigServer *server, const char *path,
                       const std::function<uint32_t(ConfigNode *)> &edit, const char *edit_name,
                       const char *caller) {
  uint32_t length = 0;
  // The first read passes no buffer and only asks for the size. The buffer code means there is
  // text to fetch.
  uint32_t rc = wire_read_file(server, path, nullptr, &length);
  std::string text;
  if (rc == ZE_CONF_BUFFER) {
    // Drops what the size query may have left on the stack, since its buffer code is an expected
    // answer and not an error to show. Entries from before this call go too.
    ZMSTACK_Clear(ZMSTACK_LOG);
    std::vector<char> buffer(length + 1, '\0');
    rc = wire_read_file(server, path, buffer.data(), &length);
    text.assign(buffer.data());
  }
  // 0x80070002 is the code for a file that was not found. It is let through with empty text, so an
  // update can create the file.
  if (ZV_FAILED(rc) && rc != 0x80070002u) {
    step_failed(ZMSTACK_LOG, rc, "ZCONF_ReadFile", "ParseFile");
    return step_failed(ZMSTACK_LOG, rc, "ParseFile", caller);
  }
  ConfigNode head{};
  rc = parse_reporting(text.data(), text.size(), &head, ZMSTACK_LOG);
  // From here a failure skips the later steps instead of returning, so the node list is freed at
  // one place whatever happened.
  if (!ZV_FAILED(rc)) {
    rc = edit(&head);
    if (ZV_FAILED(rc)) step_failed(ZMSTACK_LOG, rc, edit_name, caller);
  }
  std::string out;
  int bad_kind = 0;
  if (!ZV_FAILED(rc)) rc = assemble_to(&head, out, &bad_kind);
  ZCONF_FreeParsed(&head);
  if (ZV_FAILED(rc)) return rc;
  // The length sent includes the final NUL, which c_str() guarantees is there.
  rc = wire_write_file(server, path, out.c_str(), static_cast<uint32_t>(out.size() + 1));
  if (ZV_FAILED(rc)) {
    step_failed(ZMSTACK_LOG, rc, "ZCONF_WriteFile", "WriteParsed");
    return step_failed(ZMSTACK_LOG, rc, "WriteParsed", caller);
  }
  return 0;
}

}  // namespace zv::conf
