/*
 * Chooses between the built-in key and one read from a file named by the environment, and decodes
 * the file's text strictly, so that out holds a complete key whenever the result is 0.
 */
#include "hex_key_setting.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/file_ops.h"

namespace {

constexpr size_t kKeyFileMax = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// count bytes from the hexadecimal text; false on any other character or another count.
bool parse_key_text(const std::string &text, uint8_t *bytes, size_t count) {
  size_t n = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v = hex_value(c);
    // The bound is tested on every digit, so for count = 32 the 65th digit fails before anything
    // is written past the end.
    if (v < 0 || n >= count) return false;
    if (high < 0) {
      high = v;
    } else {
      bytes[n++] = uint8_t(high << 4 | v);
      high = -1;
    }
  }
  // A leftover high digit means an odd number of digits.
  return n == count && high < 0;
}

}  // namespace

int LoadHexKeySetting(const char *variable, const uint8_t *fallback, size_t count, uint8_t *out) {
  const char *path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    std::memcpy(out, fallback, count);
    return 0;
  }
  struct ::stat st;
  if (!zv::stat_path(path, st) || st.st_size > off_t(kKeyFileMax)) return -1;
  std::string text;
  if (zv::read_file(path, text) != 0) return -1;
  bool ok = parse_key_text(text, out, count);
  explicit_bzero(text.data(), text.size());
  // Bytes decoded before the error must not remain as half a key.
  if (!ok) explicit_bzero(out, count);
  return ok ? 0 : -1;
}
