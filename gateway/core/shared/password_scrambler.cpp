/*
 * Masks account passwords for storage and turns stored texts back into passwords. Both directions
 * use the same XOR, so a text reads back only while the mask bytes it was written with are in
 * force; a configured mask has to be set before stored passwords are read. The stored form is
 * either the masked bytes themselves or prefixed hexadecimal, and the reader tells them apart by
 * the prefix alone.
 */
#include "password_scrambler.h"

#include <array>
#include <cstring>
#include <mutex>

namespace gw {
namespace {

constexpr char kBuiltInMask[] = "\x95\xD4\xE4\x8D\xC9\xE0\xAD\x88\xD2\x8A\x91\xDE\xFE\xE3\xC5\xBC\x9C\xE4\xF3\x81\xC0\xBE\xB0\xAF\xD8\x99\xBD\x88\x9B\xF3\xBD\x95\xCC\xE6\x83\xFE\x94\xD4\xE0\x8D\xED\xE7\xFD\xED\x89\xF8\xB3\xE7\xDF\xC2\xC2\xFB\xDD\xFF\xB7\x8D\xAF\xF9\xC7\x91\x98\xF1\xB2\x90\x87\x83\xAD\x86\x8B\xE6\xE1\xC7\xE5\xAE\xAC\xD1\xC5\xCD\x9F\xFD\xEE\xFA\xE6";
// The literal's terminator is not part of the mask. The memcpy calls rely on this length.
static_assert(sizeof kBuiltInMask - 1 == kPasswordMaskLength);

std::mutex g_mask_mutex;
std::array<unsigned char, kPasswordMaskLength> g_mask = [] {
  std::array<unsigned char, kPasswordMaskLength> m{};
  std::memcpy(m.data(), kBuiltInMask, kPasswordMaskLength);
  return m;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On a bad digit, out still holds the bytes decoded before it, so callers use it only after true.
bool from_hex(std::string_view hex, std::string &out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Narrower than ASCII: control bytes such as tab, and DEL, count as other bytes and lead to the
// hexadecimal form. An empty text passes.
bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

constexpr char kHexPrefix[] = "hex:";

}  // namespace

std::string ScramblePassword(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mask_mutex);
  std::string out(text);
  for (size_t i = 0; i < out.size() && i < kPasswordMaskLength; ++i)
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ g_mask[i]);
  return out;
}

std::string StoredPasswordText(std::string_view password) {
  const std::string scrambled = ScramblePassword(password);
  // Bytes past the mask are not XORed and would lack the high bit, so a password over 83 bytes
  // takes the hexadecimal form too.
  if (is_ascii(password) && password.size() <= kPasswordMaskLength) return scrambled;
  static const char digits[] = "0123456789ABCDEF";
  std::string out = kHexPrefix;
  for (unsigned char c : scrambled) {
    // High half first: 0xA5 gives "A5", the order from_hex reads.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool PasswordFromStoredText(std::string_view stored, std::string &password) {
  if (stored.substr(0, sizeof kHexPrefix - 1) == kHexPrefix) {
    std::string scrambled;
    if (!from_hex(stored.substr(sizeof kHexPrefix - 1), scrambled)) return false;
    password = ScramblePassword(scrambled);
    return true;
  }
  password = ScramblePassword(stored);
  return true;
}

bool SetPasswordMask(std::string_view hex) {
  // The new mask is built and checked in a local. The lock is taken just for the final copy, so a
  // refused text changes nothing and no scrambling sees a half-replaced mask.
  std::array<unsigned char, kPasswordMaskLength> mask{};
  if (hex.empty()) {
    std::memcpy(mask.data(), kBuiltInMask, kPasswordMaskLength);
  } else {
    std::string bytes;
    if (!from_hex(hex, bytes) || bytes.size() != kPasswordMaskLength) return false;
    for (unsigned char c : bytes)
      if ((c & 0x80) == 0) return false;  // keeps ASCII passwords clear of control bytes
    std::memcpy(mask.data(), bytes.data(), kPasswordMaskLength);
  }
  std::lock_guard<std::mutex> lock(g_mask_mutex);
  g_mask = mask;
  return true;
}

}  // namespace gw
