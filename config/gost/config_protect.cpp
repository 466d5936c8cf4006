#include "config_protect.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/file_ops.h"
#include "gost28147.h"

namespace {

constexpr const char *kKeyFileVariable = "ZOLTAVEN_PROTECT_KEY";
constexpr size_t kKeyFileMax = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 40 bytes from the hexadecimal text; false on any other character or another count.
bool parse_key_text(const std::string &text, uint8_t bytes[40]) {
  size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v = hex_value(c);
    if (v < 0 || count >= 40) return false;
    if (high < 0) {
      high = v;
    } else {
      bytes[count++] = uint8_t(high << 4 | v);
      high = -1;
    }
  }
  return count == 40 && high < 0;
}

ConfigProtectKey key_from_bytes(const uint8_t bytes[40]) {
  ConfigProtectKey k;
  GostKeyWords(bytes, k.key);
  std::memcpy(k.iv, bytes + 32, 8);
  return k;
}

}  // namespace

const ConfigProtectKey &DefaultConfigProtectKey() {
  static const uint8_t bytes[40] = {0x5A, 0x6F, 0x6C, 0x74, 0x61, 0x76, 0x65, 0x6E, 0x20, 0x63,
                                    0x6F, 0x6E, 0x66, 0x69, 0x67, 0x20, 0x70, 0x72, 0x6F, 0x74,
                                    0x65, 0x63, 0x74, 0x69, 0x6F, 0x6E, 0x20, 0x6B, 0x65, 0x79,
                                    0x20, 0x31, 0x3A, 0x19, 0xC4, 0x07, 0x5E, 0x82, 0xB6, 0x2D};
  static const ConfigProtectKey key = key_from_bytes(bytes);
  return key;
}

int LoadConfigProtectKey(ConfigProtectKey &out) {
  const char *path = std::getenv(kKeyFileVariable);
  if (path == nullptr || *path == '\0') {
    out = DefaultConfigProtectKey();
    return 0;
  }
  struct ::stat st;
  if (!zv::stat_path(path, st) || st.st_size > off_t(kKeyFileMax)) return -1;
  std::string text;
  if (zv::read_file(path, text) != 0) return -1;
  uint8_t bytes[40];
  if (!parse_key_text(text, bytes)) return -1;
  out = key_from_bytes(bytes);
  return 0;
}

int ProtectConfigStringWith(const ConfigProtectKey &key, const uint8_t *text, size_t n,
                            uint8_t *out, size_t *out_len) {
  if (n == 0) {
    *out_len = 0;
    return 0;
  }
  Gost28147CfbEncrypt(key.iv, text, out, n, key.key);
  Gost28147Mac4(text, n, key.key, out + n);
  *out_len = n + 4;
  return 0;
}

int UnprotectConfigStringWith(const ConfigProtectKey &key, const uint8_t *in, size_t n,
                              uint8_t *out, size_t *out_len) {
  if (n <= 4) return -1;
  size_t len = n - 4;
  std::vector<uint8_t> plain(len);
  Gost28147CfbDecrypt(key.iv, in, plain.data(), len, key.key);
  uint8_t mac[4];
  Gost28147Mac4(plain.data(), len, key.key, mac);
  if (std::memcmp(mac, in + len, 4) != 0) return -1;
  std::memcpy(out, plain.data(), len);
  *out_len = len;
  return 0;
}

int ProtectConfigString(const uint8_t *text, size_t n, uint8_t *out, size_t *out_len) {
  ConfigProtectKey key;
  if (LoadConfigProtectKey(key) != 0) return -1;
  return ProtectConfigStringWith(key, text, n, out, out_len);
}

int UnprotectConfigString(const uint8_t *in, size_t n, uint8_t *out, size_t *out_len) {
  ConfigProtectKey key;
  if (LoadConfigProtectKey(key) != 0) return -1;
  return UnprotectConfigStringWith(key, in, n, out, out_len);
}
