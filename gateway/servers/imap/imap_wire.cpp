#include "servers/imap/imap_wire.h"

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

std::string imap_log_text(std::string_view text, size_t max) {
  std::string out;
  for (unsigned char c : text.substr(0, max)) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
  if (text.size() > max) out += "...";
  return out;
}
