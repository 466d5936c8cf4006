/*
 * Plain string work on attachment fields: the functions share no state and write their results
 * through the return value or the reference parameters.
 */
#include "backends/mapi/att_fields.h"

namespace mapiwrap {

std::string att_content_id(std::string_view value) {
  if (!value.empty() && value.front() == '<') return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '<';
  out += value;
  out += '>';
  return out;
}

void split_mime_tag(std::string_view tag, std::string &type, std::string &subtype) {
  // Later slashes stay in the subtype: "a/b/c" gives "a" and "b/c".
  const size_t slash = tag.find('/');
  if (slash == std::string_view::npos) {
    type = subtype = std::string(tag);
    return;
  }
  type = std::string(tag.substr(0, slash));
  subtype = std::string(tag.substr(slash + 1));
}

bool ole_content_id(std::string &html, std::string_view filename, std::string &cid) {
  if (filename.empty()) return false;
  const size_t at = html.find(filename);
  if (at == std::string::npos) return false;
  const size_t end = at + filename.size();
  if (end >= html.size() || html[end] != '"') return false;
  const size_t open = html.rfind('"', at == 0 ? std::string::npos : at - 1);
  if (at == 0 || open == std::string::npos) return false;
  // In src="x/a.png" with the name a.png, open is 4 and end is 12, so the text is x/a.png,
  // including the path. It is taken before the insert, which shifts the positions.
  cid = "<" + html.substr(open + 1, end - open - 1) + ">";
  html.insert(open + 1, "CID:");
  return true;
}

}  // namespace mapiwrap
