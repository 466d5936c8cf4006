// Name patterns of the directory search, matched as Windows does: the pattern is turned into
// the DOS wildcard forms (every "?" a DOS "?", a "*" before "." a DOS "*", a "." before "?",
// "*" or the end a DOS "."), "*.*" stands for every name, and letters compare without case.
#include <cstdint>
#include <string>
#include <vector>

#include "find_handle.h"

namespace zv {
namespace {

// Upper case of a windows-1251 byte: ASCII letters and the Cyrillic letters of the code page.
unsigned char fold(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x83:
      return 0x81;  // ѓ
    case 0x90:
      return 0x80;  // ђ
    case 0x9A:
      return 0x8A;  // љ
    case 0x9C:
      return 0x8C;  // њ
    case 0x9D:
      return 0x8D;  // ќ
    case 0x9E:
      return 0x8E;  // ћ
    case 0x9F:
      return 0x8F;  // џ
    case 0xA2:
      return 0xA1;  // ў
    case 0xB3:
      return 0xB2;  // і
    case 0xB4:
      return 0xA5;  // ґ
    case 0xB8:
      return 0xA8;  // ё
    case 0xBA:
      return 0xAA;  // є
    case 0xBC:
      return 0xA3;  // ј
    case 0xBE:
      return 0xBD;  // ѕ
    case 0xBF:
      return 0xAF;  // ї
    default:
      return c;
  }
}

enum class Kind { kLiteral, kStar, kDosStar, kDosQm, kDosDot };

struct Token {
  Kind kind;
  unsigned char c;
};

std::vector<Token> compile(const std::string &pattern) {
  std::vector<Token> out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '?') {
      out.push_back({Kind::kDosQm, 0});
    } else if (c == '*') {
      out.push_back({next == '.' ? Kind::kDosStar : Kind::kStar, 0});
    } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
      out.push_back({Kind::kDosDot, 0});
    } else {
      out.push_back({Kind::kLiteral, fold(static_cast<unsigned char>(c))});
    }
  }
  return out;
}

// "*" and then letters only ("*.hdr"): the DOS forms match exactly the names that end in
// the letters (a "*" before "." stops before the name's last "." in them), without the
// general walk, which a search of a large folder would run once per name.
bool is_star_suffix(const std::string &pattern) {
  return pattern.size() > 1 && pattern[0] == '*' && pattern.back() != '.' &&
         pattern.find_first_of("*?", 1) == std::string::npos;
}

bool ends_with_folded(const std::string &name, const std::string &pattern) {
  const size_t tail = pattern.size() - 1;
  if (name.size() < tail) return false;
  const size_t from = name.size() - tail;
  for (size_t i = 0; i < tail; ++i)
    if (fold(static_cast<unsigned char>(name[from + i])) !=
        fold(static_cast<unsigned char>(pattern[1 + i])))
      return false;
  return true;
}

}  // namespace

bool find_name_matches(const std::string &pattern, const std::string &name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (is_star_suffix(pattern)) return ends_with_folded(name, pattern);
  const std::vector<Token> tokens = compile(pattern);
  const size_t n = name.size();
  const size_t last_dot = name.rfind('.');
  // A DOS "*" stops before the last "." of the name (anywhere when there is none).
  const size_t dos_star_limit = last_dot == std::string::npos ? n : last_dot;

  // can[j]: the tokens from i on match name[j..]; filled from the last token backwards, so
  // the work is bounded by pattern length times name length.
  std::vector<char> can(n + 1, 0), prev(n + 1, 0);
  can[n] = 1;
  for (size_t i = tokens.size(); i-- > 0;) {
    prev.swap(can);  // prev: tokens from i + 1 on
    const Token &t = tokens[i];
    for (size_t j = n + 1; j-- > 0;) {
      const bool at_end = j == n;
      const unsigned char c = at_end ? 0 : static_cast<unsigned char>(name[j]);
      bool ok = false;
      switch (t.kind) {
        case Kind::kLiteral:
          ok = !at_end && fold(c) == t.c && prev[j + 1];
          break;
        case Kind::kStar:
          ok = prev[j] || (!at_end && can[j + 1]);
          break;
        case Kind::kDosStar:
          ok = prev[j] || (j < dos_star_limit && can[j + 1]);
          break;
        case Kind::kDosQm:
          ok = (at_end || c == '.') ? prev[j] : prev[j + 1];
          break;
        case Kind::kDosDot:
          ok = at_end ? prev[j] : (c == '.' && prev[j + 1]);
          break;
      }
      can[j] = ok;
    }
  }
  return can[0] != 0;
}

}  // namespace zv
