// The plain base64 decoder the module's table-driven one must agree with byte for byte: a
// search of the alphabet per character, skipping everything else, stopping at the first "=".
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace smime_test {

inline std::vector<uint8_t> base64_decode_reference(std::string_view text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char *p = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    if (p == nullptr) continue;
    acc = (acc << 6) | uint32_t(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}

}  // namespace smime_test
