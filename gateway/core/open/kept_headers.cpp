#include "core/open/kept_headers.h"

#include <set>
#include <vector>

namespace {

struct field {
  std::string name;  // lower case
  std::string text;  // the whole field, continuation lines included, each ending in CR LF
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The fields of the header block at the start of text, up to the first empty line (or the
// scan limit). A line that neither starts a field nor continues one is skipped.
std::vector<field> header_fields(std::string_view text) {
  std::vector<field> out;
  size_t pos = 0;
  const size_t limit = text.size() < kMaxKeptHeaderScan ? text.size() : kMaxKeptHeaderScan;
  bool open = false;
  while (pos < limit) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos || eol >= limit) break;
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (open) out.back().text.append(line).append("\r\n");
      continue;
    }
    size_t colon = line.find(':');
    open = colon != std::string_view::npos && colon > 0 &&
           line.substr(0, colon).find_first_of(" \t") == std::string_view::npos;
    if (open) out.push_back({lower(line.substr(0, colon)), std::string(line) + "\r\n"});
  }
  return out;
}

bool describes_body(const std::string &name) {
  return name.rfind("content-", 0) == 0 || name == "mime-version";
}

}  // namespace

std::string keep_stored_headers(std::string_view stored, std::string_view rewritten) {
  std::set<std::string> present;
  for (const field &f : header_fields(rewritten)) present.insert(f.name);
  std::string kept;
  for (const field &f : header_fields(stored))
    if (!describes_body(f.name) && !present.count(f.name)) kept += f.text;
  std::string out;
  out.reserve(kept.size() + rewritten.size());
  out += kept;
  out += rewritten;
  return out;
}
