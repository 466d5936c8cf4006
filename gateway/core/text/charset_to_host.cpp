// to_host: text in a received charset into windows-1251, whole or not at all.
#include <stdexcept>

#include "core/text/charset_convert.h"
#include "jlog/jlog.h"

namespace {

// Folds only the ASCII letters, whatever the locale; bytes from 0x80 up must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

using parser = codepoints (*)(std::string_view);

// Null means "no conversion", not an error. "UTF-8" finds its parser, while "utf8" differs in
// length from every name, gets null and has its text passed through as a success.
parser parser_for(std::string_view charset) {
  static const struct {
    const char *name;
    parser parse;
  } parsers[] = {{"koi8-r", koi8r::Parse}, {"cp866", cp866::Parse},
                 {"iso-8859-5", iso8859_5::Parse}, {"utf-8", utf8::Parse},
                 {"utf-16", utf16::Parse}, {"utf-32", utf32::Parse}};
  for (const auto &p : parsers)
    if (equals_ignoring_case(charset, p.name)) return p.parse;
  return nullptr;
}

}  // namespace

bool to_host_checked(std::string_view text, std::string_view charset, std::string &out,
                     std::string *error) {
  const parser parse = parser_for(charset);
  if (parse != nullptr) {
    try {
      // Encode builds a separate string, so a throw halfway through leaves no partly converted
      // text in out, and the handler can put the original there.
      out = cp1251::Encode(parse(text));
      return true;
    } catch (const std::exception &e) {
      // Written only on failure; after a success the caller's error keeps its former value.
      if (error != nullptr) *error = e.what();
      out.assign(text);
      return false;
    }
  }
  out.assign(text);
  return true;
}

std::string to_host(std::string_view text, std::string_view charset) {
  std::string out, error;
  if (!to_host_checked(text, charset, out, &error)) jlog("to_host error: %s", error.c_str());
  return out;
}
