/*
 * Turns strings into IMAP atoms, quoted strings or literals, and shortens responses for the log.
 * imap_quote tries the atom form and otherwise calls imap_quote_string, which falls back to a
 * literal for control or 8-bit bytes. imap_trace_text goes the other way and uses literal_marker
 * to find literals and leave out their bytes.
 */
#include "servers/imap/imap_wire.h"

#include <cstdint>

#include "zcom_text.h"

namespace {

bool is_atom_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

bool quotable(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

std::string literal(std::string_view text) {
  return "{" + std::to_string(text.size()) + "}\r\n" + std::string(text);
}

// The length of a literal marker "{n}" CRLF at pos, with its count in n; 0 when there is
// none. A quoted string never holds CR or LF, so such a marker always starts a literal.
size_t literal_marker(std::string_view text, size_t pos, uint64_t &n) {
  // For "{12}\r\n" at 0, end stops at 3 and the result is 6. n stops growing once it exceeds the
  // text size, so a long run of digits cannot overflow it, and the caller still sees a count
  // larger than what remains.
  size_t end = pos + 1;
  n = 0;
  for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end)
    n = n > text.size() ? n : n * 10 + static_cast<uint64_t>(text[end] - '0');
  if (end == pos + 1 || text.substr(end, 3) != "}\r\n") return 0;
  return end + 3 - pos;
}

}  // namespace

std::string imap_quote_string(std::string_view text) {
  if (!quotable(text)) return literal(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string imap_quote(std::string_view text) {
  bool atom = !text.empty() && text != "NIL" && text != "nil";
  for (unsigned char c : text)
    if (!is_atom_char(c)) atom = false;
  return atom ? std::string(text) : imap_quote_string(text);
}

std::string imap_trace_text(std::string_view response, size_t max) {
  std::string shown;
  size_t pos = 0;
  while (pos < response.size() && shown.size() <= max) {
    const size_t open = response.find('{', pos);
    if (open == std::string_view::npos) {
      shown.append(response.substr(pos));
      break;
    }
    uint64_t n = 0;
    const size_t marker = literal_marker(response, open, n);
    // A brace that starts no literal is copied alone, so the search moves past it.
    const size_t upto = open + (marker != 0 ? marker : 1);
    shown.append(response.substr(pos, upto - pos));
    pos = upto;
    if (marker != 0) {
      shown.append("<message data>");
      // A literal cut short ends at the end of the response; a larger pos would make substr throw.
      pos += static_cast<size_t>(n < response.size() - pos ? n : response.size() - pos);
    }
  }
  return zcom_safe_text(shown, max);
}
