/*
 * Cuts a message text into a tree of entities without copying the bytes: header, body and field
 * views point into the caller's text, while type names and parameters are owned strings.
 * view_parse starts parse_entity on the whole text; that splits the header, settles the type, then
 * passes a multipart body to split_multipart or calls itself for an encapsulated message.
 * split_multipart calls parse_entity again for the parts it cuts. One parse_state goes by
 * reference through this recursion, so the part count covers the whole message. skip_space,
 * read_token and read_value advance a shared cursor through a field value.
 */
#include "servers/imap/imap_view_mime.h"

#include <cctype>

namespace {

// Encapsulated messages are not counted here; depth alone bounds their nesting.
struct parse_state {
  size_t parts = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of the line starting at pos including its line end.
size_t line_length(std::string_view text, size_t pos) {
  // At least 1 whenever pos is inside the text, which is what keeps the line loops advancing. A
  // last line without LF runs to the end of the text.
  const size_t lf = text.find('\n', pos);
  return lf == std::string_view::npos ? text.size() - pos : lf + 1 - pos;
}

bool is_empty_line(std::string_view line) {
  return line == "\n" || line == "\r\n";
}

// Header lines up to the first empty line; fields collected on the way.
void split_header(std::string_view text, view_entity &e) {
  // For "A: x\r\n y\r\n\r\nhi" the field grows from 6 to 10 bytes, header is 10 bytes,
  // header_block 12, and body is "hi". Without an empty line the whole text is header and the body
  // is empty.
  size_t pos = 0;
  size_t body = text.size();
  size_t header_end = text.size();
  while (pos < text.size()) {
    const size_t len = line_length(text, pos);
    const std::string_view line = text.substr(pos, len);
    if (is_empty_line(line)) {
      header_end = pos;
      body = pos + len;
      break;
    }
    if (is_blank(line[0]) && !e.fields.empty()) {
      view_field &f = e.fields.back();
      // A view cannot be widened in place, so it is cut again from text. The pointer difference is
      // a valid offset because raw and value were both cut from this same text.
      const size_t start = static_cast<size_t>(f.raw.data() - text.data());
      f.raw = text.substr(start, pos + len - start);
      const size_t vstart = static_cast<size_t>(f.value.data() - text.data());
      f.value = text.substr(vstart, pos + len - vstart);
    } else {
      const size_t colon = line.find(':');
      // A line with no colon, or with one at its very start, gives no field but stays part of
      // header.
      if (colon != std::string_view::npos && colon > 0) {
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
        e.fields.push_back({name, line, line.substr(colon + 1)});
      }
    }
    pos += len;
  }
  e.header = text.substr(0, header_end);
  e.header_block = text.substr(0, body);
  e.body = text.substr(body);
}

// Where the line at pos is a delimiter of the boundary: 1 for a part delimiter, 2 for the
// closing one, 0 when it is not a delimiter.
int delimiter_kind(std::string_view text, size_t pos, std::string_view boundary) {
  // The order of the tests keeps compare in range, since it throws when its start lies past the
  // end: a match of "--" proves that pos + 2 is within the text, and a match of the boundary
  // proves the same for after.
  if (text.compare(pos, 2, "--") != 0 || text.compare(pos + 2, boundary.size(), boundary) != 0)
    return 0;
  size_t after = pos + 2 + boundary.size();
  // What follows the closing dashes is not looked at, so "--b-- x" closes boundary "b" too.
  if (text.compare(after, 2, "--") == 0) return 2;
  // Only blanks may follow the boundary, so "--b1" does not end a part of boundary "b10".
  while (after < text.size() && is_blank(text[after])) ++after;
  return after == text.size() || text[after] == '\r' || text[after] == '\n' ? 1 : 0;
}

// The byte before a delimiter line (its CRLF or LF) belongs to the delimiter.
size_t part_end(std::string_view text, size_t delimiter) {
  size_t end = delimiter;
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  return end;
}

void parse_entity(std::string_view text, view_entity &e, int depth, bool digest_child,
                  parse_state &st);

// Whether the header at the front of text declares a multipart (read once more by the parse).
bool starts_multipart(std::string_view text) {
  view_entity head;
  split_header(text, head);
  const view_field *ct = head.field("Content-Type");
  std::string type, subtype;
  view_params params;
  return ct && view_parse_content_type(ct->value, type, subtype, params) &&
         view_equal_nocase(type, "multipart");
}

void split_multipart(view_entity &e, std::string_view boundary, int depth, parse_state &st) {
  const std::string_view body = e.body;
  const bool digest = view_equal_nocase(e.subtype, "digest");
  // With boundary "b" and body "--b\r\nA\r\n--b--", start becomes 5, the next delimiter is found
  // at 8 and part_end steps back to 6, so the part is "A".
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < body.size()) {
    const size_t len = line_length(body, pos);
    const int kind = delimiter_kind(body, pos, boundary);
    if (kind != 0) {
      // start is unset until the first delimiter, so text before that belongs to no part.
      if (start != std::string_view::npos) {
        if (st.parts >= kViewMaxParts) return;
        // Growing the vector may move the earlier entities, but their views stay good because they
        // point into the message text.
        e.parts.emplace_back();
        ++st.parts;
        // A multipart part keeps the line end after its closing delimiter.
        size_t end = part_end(body, pos);
        if (end != pos && starts_multipart(body.substr(start, end - start))) end = pos;
        parse_entity(body.substr(start, end - start), e.parts.back(), depth + 1, digest, st);
      }
      // Text after the closing delimiter is left out of the parts.
      if (kind == 2) return;
      start = pos + len;
    }
    pos += len;
  }
  // No closing delimiter was found, so the last part runs to the end of the body.
  if (start != std::string_view::npos && start <= body.size() && st.parts < kViewMaxParts) {
    e.parts.emplace_back();
    ++st.parts;
    parse_entity(body.substr(start), e.parts.back(), depth + 1, digest, st);
  }
}

// Must run before parse_entity looks at the type: a digest part without a readable Content-Type
// then has its body parsed as a message.
void set_default_type(view_entity &e, bool digest_child) {
  e.params.clear();
  if (digest_child) {
    e.type = "message";
    e.subtype = "rfc822";
  } else {
    e.type = "text";
    e.subtype = "plain";
    e.params.emplace_back("charset", "us-ascii");
  }
}

void parse_entity(std::string_view text, view_entity &e, int depth, bool digest_child,
                  parse_state &st) {
  split_header(text, e);
  const view_field *ct = e.field("Content-Type");
  // A field that cannot be read, such as "text" without a subtype, counts as missing and gets the
  // default type.
  e.has_content_type =
      ct && view_parse_content_type(ct->value, e.type, e.subtype, e.params);
  if (!e.has_content_type) set_default_type(e, digest_child);
  // The root has depth 0. An entity at depth 64 still gets its header and type, but its body is
  // not split, which bounds the recursion.
  if (depth >= kViewMaxDepth) return;
  if (e.is_multipart()) {
    // The first non-empty boundary parameter wins; a multipart without one keeps an empty parts
    // list.
    for (const auto &p : e.params)
      if (view_equal_nocase(p.first, "boundary") && !p.second.empty()) {
        split_multipart(e, p.second, depth, st);
        break;
      }
  } else if (e.is_message_rfc822()) {
    e.message = std::make_unique<view_entity>();
    parse_entity(e.body, *e.message, depth + 1, false, st);
  }
}

bool is_token_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Skips blanks, line ends and (comments).
void skip_space(std::string_view s, size_t &i) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '(') {
      // Comments nest: in "(a(b))c" depth goes 1, 2, 1, 0 and the cursor ends on "c". A backslash
      // takes the next byte with it, so an escaped parenthesis does not count. An unclosed comment
      // runs to the end of the value.
      int depth = 0;
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        else if (s[i] == '(') ++depth;
        else if (s[i] == ')' && --depth == 0) break;
        ++i;
      }
      if (i < s.size()) ++i;
    } else {
      break;
    }
  }
}

std::string read_token(std::string_view s, size_t &i) {
  const size_t start = i;
  while (i < s.size() && is_token_char(s[i])) ++i;
  return std::string(s.substr(start, i - start));
}

// A quoted string (escapes removed; folding inside dropped) or a run of bytes up to ";".
std::string read_value(std::string_view s, size_t &i) {
  std::string out;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      // Tested after the backslash step, so an escaped CR or LF is dropped as well.
      if (s[i] == '\r' || s[i] == '\n') continue;
      out += s[i];
    }
    if (i < s.size()) ++i;
    return out;
  }
  // Accepts more than a token does: the value a/b=c is read whole, although "/" and "=" are not
  // token characters.
  while (i < s.size() && s[i] != ';' && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' &&
         s[i] != '\n')
    out += s[i++];
  return out;
}

void read_params(std::string_view s, size_t i, view_params &params) {
  for (;;) {
    // Each round resumes at the next ";", so a piece without a name or "=" is passed over and
    // later parameters are still read. Repeated names are kept in order.
    skip_space(s, i);
    while (i < s.size() && s[i] != ';') ++i;  // anything that is not a parameter
    if (i >= s.size()) return;
    ++i;
    skip_space(s, i);
    std::string name = read_token(s, i);
    skip_space(s, i);
    if (name.empty() || i >= s.size() || s[i] != '=') continue;
    ++i;
    skip_space(s, i);
    params.emplace_back(std::move(name), read_value(s, i));
  }
}

}  // namespace

bool view_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts are needed because tolower is undefined for negative values other than EOF, which
  // bytes from 0x80 give where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool view_entity::is_multipart() const { return view_equal_nocase(type, "multipart"); }

bool view_entity::is_message_rfc822() const {
  return view_equal_nocase(type, "message") && view_equal_nocase(subtype, "rfc822");
}

bool view_entity::is_text() const { return view_equal_nocase(type, "text"); }

const view_field *view_entity::field(std::string_view name) const {
  // No early exit, so a later duplicate replaces an earlier one. The pointer is good only while
  // fields is unchanged.
  const view_field *found = nullptr;
  for (const auto &f : fields)
    if (view_equal_nocase(f.name, name)) found = &f;
  return found;
}

void view_parse(std::string_view text, view_entity &root) {
  // Needed when root is used again, since split_header appends to fields and would keep the old
  // ones.
  root = view_entity();
  parse_state st;
  parse_entity(text, root, 0, false, st);
}

std::string view_unfold(std::string_view value) {
  // Line ends go first, then the outer blanks: " a\r\n\tb \r\n" becomes " a\tb " and then "a\tb".
  // Blanks inside stay.
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  size_t b = 0, e = out.size();
  while (b < e && is_blank(out[b])) ++b;
  while (e > b && is_blank(out[e - 1])) --e;
  return out.substr(b, e - b);
}

bool view_parse_content_type(std::string_view value, std::string &type, std::string &subtype,
                             view_params &params) {
  size_t i = 0;
  skip_space(value, i);
  std::string t = read_token(value, i);
  skip_space(value, i);
  if (t.empty() || i >= value.size() || value[i] != '/') return false;
  ++i;
  skip_space(value, i);
  std::string s = read_token(value, i);
  if (s.empty()) return false;
  // Outputs are written only from here on, so a false return leaves the caller's strings and
  // params as they were.
  type = std::move(t);
  subtype = std::move(s);
  params.clear();
  read_params(value, i, params);
  return true;
}

bool view_parse_disposition(std::string_view value, std::string &type, view_params &params) {
  size_t i = 0;
  skip_space(value, i);
  std::string t = read_token(value, i);
  // A bare "attachment" is enough: read_params finds no ";" and params ends up empty.
  if (t.empty()) return false;
  type = std::move(t);
  params.clear();
  read_params(value, i, params);
  return true;
}
