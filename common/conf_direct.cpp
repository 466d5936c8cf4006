// Reading one value straight from the disk, without the cache; the failures meant for the
// user go to stack 2.
#include <string>

#include "conf_internal.h"

using namespace zv::conf;

namespace {

constexpr int kUser = ZMSTACK_USER;

uint32_t bad_argument() {
  ZMSTACK_Write(kUser, ZE_GENERAL_EMPTY);
  return ZE_GENERAL_EMPTY;
}

// Reads and parses the file into head with its entries on stack 2.
uint32_t load(const char *path, ConfigNode *head) {
  std::string text;
  // No stamp is asked for, because nothing read here is kept after the call.
  uint32_t rc = read_whole_reporting(path, text, nullptr, kUser);
  if (rc != 0) return rc;
  rc = parse_reporting(text.data(), text.size(), head, kUser);
  if (ZV_FAILED(rc)) ZMSTACK_Write(kUser, ZE_CONF_CANT_PARSE, path);
  return ZV_FAILED(rc) ? rc : 0;
}

}  // namespace

extern "C" ZV_EXPORT ResultCode ZCONF_ReadString(const char *path, const char *section,
                                                 const char *key, uint32_t key_type,
                                                 char *buffer, uint32_t *length) {
  if (path == nullptr || section == nullptr || key == nullptr || length == nullptr)
    return bad_argument();
  // The tree belongs to this call alone, so no cache lock is needed. The head starts out empty,
  // which lets the single ZCONF_FreeParsed below serve a failed load too.
  ConfigNode head{};
  uint32_t rc = load(path, &head);
  // The value is copied to the caller's buffer before the tree is freed. The lookup's code is
  // returned as it is.
  if (rc == 0) rc = lookup_reporting(&head, section, key, key_type, buffer, length, 0, kUser);
  ZCONF_FreeParsed(&head);
  return rc;
}

extern "C" ZV_EXPORT ResultCode ZCONF_ReadULONG(const char *path, const char *section,
                                                const char *key, uint32_t *value) {
  if (path == nullptr || section == nullptr || key == nullptr || value == nullptr)
    return bad_argument();
  ConfigNode head{};
  uint32_t rc = load(path, &head);
  // Runs only after a successful load, so *value is not touched here when the file cannot be read
  // or parsed.
  if (rc == 0) rc = get_ulong(&head, section, key, value, kUser, "ZCONF_ReadULONG");
  ZCONF_FreeParsed(&head);
  return rc;
}

extern "C" ZV_EXPORT ResultCode ZCONF_ReadBin(const char *path, const char *section,
                                              const char *key, BYTE *buffer, uint32_t *length) {
  if (path == nullptr || section == nullptr || key == nullptr || length == nullptr)
    return bad_argument();
  ConfigNode head{};
  uint32_t rc = load(path, &head);
  // The same binary rule as in ZCONF_GetBin, but with its entries on the user's stack.
  if (rc == 0) rc = get_bin(&head, section, key, buffer, length, kUser, "ZCONF_ReadBin");
  ZCONF_FreeParsed(&head);
  return rc;
}
