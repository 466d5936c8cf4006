// RFC 2047 B words rewritten as Q words of the same bytes (see header_words.h).
#include "core/mime/header_words.h"

#include <cstdint>

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of a B payload; false when it holds anything but base64 characters and a
// trailing "=" padding.
bool decode_b(std::string_view payload, std::string &out) {
  uint32_t bits = 0;
  int count = 0;
  size_t end = payload.size();
  while (end > 0 && payload[end - 1] == '=') --end;
  if (payload.size() - end > 2) return false;
  for (size_t i = 0; i < end; ++i) {
    int v = base64_value(payload[i]);
    if (v < 0) return false;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return true;
}

std::string encode_q(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The length of the well-formed B word at text[0] and its charset and bytes; 0 when the
// text does not start with one.
size_t b_word_at(std::string_view text, std::string_view &charset, std::string &bytes) {
  if (text.substr(0, 2) != "=?") return 0;
  size_t q1 = text.find('?', 2);
  if (q1 == std::string_view::npos || q1 == 2 || q1 + 2 >= text.size()) return 0;
  if ((text[q1 + 1] != 'B' && text[q1 + 1] != 'b') || text[q1 + 2] != '?') return 0;
  size_t close = text.find("?=", q1 + 3);
  if (close == std::string_view::npos) return 0;
  charset = text.substr(2, q1 - 2);
  for (char c : charset) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 0;
  }
  std::string_view payload = text.substr(q1 + 3, close - q1 - 3);
  if (!decode_b(payload, bytes)) return 0;
  return close + 2;
}

}  // namespace

std::string b_words_as_q(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find("=?", i);
    if (start == std::string_view::npos) break;
    out.append(text.substr(i, start - i));
    std::string_view charset;
    std::string bytes;
    size_t n = b_word_at(text.substr(start), charset, bytes);
    if (n == 0) {
      out.append("=?");
      i = start + 2;
      continue;
    }
    out.append("=?").append(charset).append("?Q?").append(encode_q(bytes)).append("?=");
    i = start + n;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}
