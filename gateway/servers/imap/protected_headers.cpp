/*
 * Puts selected header fields of an old message in front of a new text. carry_headers takes the
 * header block of both texts, splits them with fields_of and copies a listed field when the new
 * header has none of that name. The field views point into the two argument strings, which stay
 * alive for the whole call.
 */
#include "servers/imap/protected_headers.h"

#include <strings.h>

#include <string_view>
#include <vector>

namespace {

constexpr const char *kCarried[] = {"Received", "Return-Path", "Reply-To", "In-Reply-To",
                                    "References"};

// The header block of a message: everything before the first empty line.
std::string_view header_block(std::string_view text) {
  // The result ends with the last field's line end. A text that has no empty line, or begins with
  // one, gives an empty result, and carry_headers then returns the new text as it is.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) return {};
    const std::string_view line = text.substr(pos, eol - pos);
    if (line.empty() || line == "\r") return text.substr(0, pos);
    pos = eol + 1;
  }
  return {};
}

struct field {
  std::string_view name;
  std::string_view whole;  // the field with its folded lines and line ends
};

std::vector<field> fields_of(std::string_view header) {
  std::vector<field> out;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find('\n', pos);
    end = end == std::string_view::npos ? header.size() : end + 1;
    // "References: a\n b\n" is one field of 17 bytes, because the line after the first LF begins
    // with a blank.
    while (end < header.size() && (header[end] == ' ' || header[end] == '\t')) {
      const size_t next = header.find('\n', end);
      end = next == std::string_view::npos ? header.size() : next + 1;
    }
    const std::string_view whole = header.substr(pos, end - pos);
    const size_t colon = whole.find(':');
    // A folded line with no field before it, or a field without a colon, is left out.
    if (colon != std::string_view::npos && whole[0] != ' ' && whole[0] != '\t')
      out.push_back({whole.substr(0, colon), whole});
    pos = end;
  }
  return out;
}

bool same_name(std::string_view a, const char *b) {
  std::string_view bv(b);
  // The sizes are compared first because the view has no terminating zero and strncasecmp alone
  // would accept a mere prefix.
  return a.size() == bv.size() && ::strncasecmp(a.data(), b, a.size()) == 0;
}

bool has_field(const std::vector<field> &fields, const char *name) {
  for (const field &f : fields)
    if (same_name(f.name, name)) return true;
  return false;
}

}  // namespace

std::string carry_headers(const std::string &original, const std::string &new_text) {
  const std::string_view old_header = header_block(original);
  const std::string_view new_header = header_block(new_text);
  if (old_header.empty() || new_header.empty()) return new_text;
  const std::vector<field> present = fields_of(new_header);
  const bool crlf = new_header.find("\r\n") != std::string_view::npos;
  std::string carried;
  for (const field &f : fields_of(old_header)) {
    for (const char *name : kCarried) {
      // Only the new text's own fields are checked, not those carried so far, so several Received
      // fields all come over in their old order.
      if (!same_name(f.name, name) || has_field(present, name)) continue;
      // Line ends follow the new text's.
      for (size_t i = 0; i < f.whole.size(); ++i) {
        const char c = f.whole[i];
        // The CR of a CRLF is dropped and the LF writes the line end, so "a\r\n" becomes "a\n" in
        // an LF text. A lone CR is kept.
        if (c == '\r' && i + 1 < f.whole.size() && f.whole[i + 1] == '\n') continue;
        if (c == '\n')
          carried.append(crlf ? "\r\n" : "\n");
        else
          carried.push_back(c);
      }
      if (carried.empty() || carried.back() != '\n') carried.append(crlf ? "\r\n" : "\n");
    }
  }
  return carried + new_text;
}
