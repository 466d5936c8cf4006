// BODY and BODYSTRUCTURE of an entity tree.
#include <cctype>

#include "servers/imap/imap_view.h"
#include "servers/imap/imap_wire.h"

namespace {

// Renders an entity tree as nested parenthesised lists by recursion. build_bodystructure starts
// structure on the root; structure writes the parentheses and hands the inside to multipart or
// single, which call structure again for child parts or an enclosed message. The small helpers
// each return a complete value, or NIL where there is nothing to tell, because clients read these
// fields by position and none may be left out. The extended flag is passed down unchanged, so the
// whole tree has one form.
std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Names and values alternate in one flat list: charset=utf-8 and format=flowed give ("charset"
// "utf-8" "format" "flowed"). No parameters give NIL, not an empty pair of parentheses.
std::string param_list(const view_params &params) {
  if (params.empty()) return "NIL";
  std::string out = "(";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ' ';
    out += imap_quote_string(params[i].first) + " " + imap_quote_string(params[i].second);
  }
  return out + ")";
}

// Content-Type parameters of a part; a text part without a charset is us-ascii.
std::string part_params(const view_entity &e) {
  // Works on a copy, so the default charset shows up in the output without being added to the
  // entity.
  view_params params = e.params;
  if (e.is_text()) {
    bool charset = false;
    for (const auto &p : params) charset = charset || view_equal_nocase(p.first, "charset");
    if (!charset) params.emplace_back("charset", "us-ascii");
  }
  return param_list(params);
}

std::string field_nstring(const view_entity &e, const char *name) {
  const view_field *f = e.field(name);
  return f ? imap_quote_string(view_unfold(f->value)) : std::string("NIL");
}

// A missing field and an empty one both read as "7BIT"; any other value is only upper-cased, so
// base64 becomes "BASE64".
std::string encoding(const view_entity &e) {
  const view_field *f = e.field("Content-Transfer-Encoding");
  std::string value = f ? view_unfold(f->value) : std::string();
  return imap_quote_string(value.empty() ? std::string("7BIT") : upper(value));
}

std::string disposition(const view_entity &e) {
  const view_field *f = e.field("Content-Disposition");
  std::string type;
  view_params params;
  // A value that cannot be parsed is reported like a missing field.
  if (!f || !view_parse_disposition(f->value, type, params)) return "NIL";
  return "(" + imap_quote_string(upper(type)) + " " + param_list(params) + ")";
}

// Splits the value at commas, blanks and tabs: "en, de" gives ("en" "de"), while "en" alone gives
// a plain string without parentheses. A value of separators only ends as NIL.
std::string language(const view_entity &e) {
  const view_field *f = e.field("Content-Language");
  if (!f) return "NIL";
  const std::string text = view_unfold(f->value);
  std::vector<std::string> values;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') ++i;
    // After trailing separators i equals start at the end of the text, and this test keeps an
    // empty last value out.
    if (i > start) values.push_back(text.substr(start, i - start));
  }
  if (values.empty()) return "NIL";
  if (values.size() == 1) return imap_quote_string(values[0]);
  std::string out = "(";
  for (size_t k = 0; k < values.size(); ++k) out += (k ? " " : "") + imap_quote_string(values[k]);
  return out + ")";
}

// Disposition, language and location.
std::string tail(const view_entity &e) {
  return " " + disposition(e) + " " + language(e) + " " + field_nstring(e, "Content-Location");
}

// Declared ahead because structure and the two functions below call each other.
void structure(const view_entity &e, bool extended, std::string &out);

void multipart(const view_entity &e, bool extended, std::string &out) {
  if (e.parts.empty()) {
    // A multipart whose boundary never occurs: one empty text part stands for its contents.
    out += "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 0 0)";
  } else {
    // Child lists follow one another without a blank; the first blank comes before the subtype.
    for (const auto &p : e.parts) structure(p, extended, out);
  }
  out += " " + imap_quote_string(upper(e.subtype));
  if (extended) out += " " + param_list(e.params) + tail(e);
}

void single(const view_entity &e, bool extended, std::string &out) {
  out += imap_quote_string(upper(e.type)) + " " + imap_quote_string(upper(e.subtype)) + " ";
  out += part_params(e) + " ";
  out += field_nstring(e, "Content-ID") + " ";
  out += field_nstring(e, "Content-Description") + " ";
  out += encoding(e) + " " + std::to_string(e.body.size());
  // Both tests are needed: an enclosed message that was not parsed has no tree to describe, so its
  // envelope and structure are not written.
  if (e.is_message_rfc822() && e.message) {
    out += " " + build_envelope(*e.message) + " ";
    structure(*e.message, extended, out);
    // The lines are those of the outer body, which includes the enclosed message's header.
    out += " " + std::to_string(NumLines(e.body));
  } else if (e.is_text()) {
    out += " " + std::to_string(NumLines(e.body));
  }
  // The MD5 field belongs to single parts; a multipart has its parameter list in that place, and
  // both end with the same tail.
  if (extended) out += " " + field_nstring(e, "Content-MD5") + tail(e);
}

void structure(const view_entity &e, bool extended, std::string &out) {
  out += '(';
  if (e.is_multipart()) multipart(e, extended, out);
  else single(e, extended, out);
  out += ')';
}

}  // namespace

std::string build_bodystructure(const view_entity &e, bool extended) {
  std::string out;
  structure(e, extended, out);
  return out;
}

size_t NumLines(std::string_view body) {
  size_t n = 0;
  for (char c : body) n += c == '\n';
  return n;
}
