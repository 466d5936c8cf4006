/*
 * Turns a configuration string into cipher text with a four-byte check value behind it, and back.
 * The two calls without a key argument load the key setting afresh each time and pass it to their
 * With counterparts, which do the work and keep no state. A value decodes only under the key and
 * start value it was encoded with.
 */
#include "config_protect.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gost28147.h"
#include "hex_key_setting.h"

namespace {

constexpr const char *kKeyFileVariable = "ZOLTAVEN_PROTECT_KEY";
// The installation default: 32 key bytes, then 8 start-value bytes.
const uint8_t kDefaultKeyBytes[40] = {0x5A, 0x6F, 0x6C, 0x74, 0x61, 0x76, 0x65, 0x6E, 0x20, 0x63,
                                      0x6F, 0x6E, 0x66, 0x69, 0x67, 0x20, 0x70, 0x72, 0x6F, 0x74,
                                      0x65, 0x63, 0x74, 0x69, 0x6F, 0x6E, 0x20, 0x6B, 0x65, 0x79,
                                      0x20, 0x31, 0x3A, 0x19, 0xC4, 0x07, 0x5E, 0x82, 0xB6, 0x2D};

ConfigProtectKey key_from_bytes(const uint8_t bytes[40]) {
  ConfigProtectKey k;
  GostKeyWords(bytes, k.key);
  std::memcpy(k.iv, bytes + 32, 8);
  return k;
}

}  // namespace

const ConfigProtectKey &DefaultConfigProtectKey() {
  static const ConfigProtectKey key = key_from_bytes(kDefaultKeyBytes);
  return key;
}

int LoadConfigProtectKey(ConfigProtectKey &out) {
  uint8_t bytes[40];
  // The bytes go to a local buffer first, so a failed load leaves the caller's key unchanged.
  if (LoadHexKeySetting(kKeyFileVariable, kDefaultKeyBytes, sizeof bytes, bytes) != 0) return -1;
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
  // The MAC reads text after out has been filled, so the two buffers must not overlap. A 5-byte
  // text gives 5 cipher bytes and 4 MAC bytes, 9 in all.
  Gost28147Mac4(text, n, key.key, out + n);
  *out_len = n + 4;
  return 0;
}

int UnprotectConfigStringWith(const ConfigProtectKey &key, const uint8_t *in, size_t n,
                              uint8_t *out, size_t *out_len) {
  if (n <= 4) return -1;
  size_t len = n - 4;
  // Decrypting into a scratch buffer keeps out untouched until the MAC has matched.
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
