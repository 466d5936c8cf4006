/*
 * Turns the argument text of FETCH into a fetch_request: the message set, then a list of items,
 * each with its section and partial range. parse_fetch_args cuts the set off at the first blank
 * and gives the rest to read_items when it is parenthesised, or to read_item when it is a single
 * item; bracketed items go on to parse_fetch_section and read_partial. The parsers that return a
 * string give a "BAD" reply ready for the client, or an empty string on success, and the first
 * error ends the parse with the request possibly half filled. The fetch_item predicates later tell
 * imap_fetch what to load and whether to set \Seen.
 */
#include "servers/imap/imap_fetch_args.h"

#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_parser.h"

namespace {

const char kBadSection[] = "BAD Syntax: body section is invalid";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool printable(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// A decimal number of at most 32 bits; false for anything else (empty, a sign, overflow).
bool read_number(std::string_view text, uint32_t &value) {
  // Ten digits cannot overflow the 64-bit sum, so the range test can wait until the end:
  // 4294967295 passes and 4294967296 does not. Value is written only on success.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Field names of "(name name ...)": atoms or quoted strings.
bool read_field_list(std::string_view list, std::vector<std::string> &fields) {
  // The shortest list is "(a)", three characters.
  if (list.size() < 3 || list.front() != '(' || list.back() != ')') return false;
  list = list.substr(1, list.size() - 2);
  size_t i = 0;
  while (i < list.size()) {
    if (list[i] == ' ') {
      ++i;
      continue;
    }
    std::string name;
    if (list[i] == '"') {
      for (++i; i < list.size() && list[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote joins the name instead
        // of ending it.
        if (list[i] == '\\' && i + 1 < list.size()) ++i;
        name += list[i];
      }
      // The text ran out before the closing quote.
      if (i >= list.size()) return false;
      ++i;
    } else {
      while (i < list.size() && list[i] != ' ') {
        if (list[i] == '(' || list[i] == ')') return false;
        name += list[i++];
      }
    }
    // Applied to both forms: quoting a name does not let it be empty or hold a blank, a colon or a
    // control character.
    if (name.empty() || name.size() > kFetchMaxFieldName) return false;
    for (unsigned char c : name)
      if (c <= 0x20 || c > 0x7E || c == ':') return false;
    if (fields.size() >= kFetchMaxFields) return false;
    fields.push_back(std::move(name));
  }
  return !fields.empty();
}

// list tells whether the word must be followed by a field list.
struct section_word {
  const char *name;
  fetch_section_kind kind;
  bool list;
};
constexpr section_word kSectionWords[] = {
    {"HEADER.FIELDS.NOT", fetch_section_kind::kFieldsNot, true},
    {"HEADER.FIELDS", fetch_section_kind::kFields, true},
    {"HEADER", fetch_section_kind::kHeader, false},
    {"MIME", fetch_section_kind::kMime, false},
    {"TEXT", fetch_section_kind::kText, false},
};

std::string read_section_word(std::string_view rest, fetch_section &out) {
  const size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  for (const auto &w : kSectionWords) {
    if (!imap_word_equal(word, w.name)) continue;
    out.kind = w.kind;
    // Refuses both mismatches: "HEADER.FIELDS" without a list, and "TEXT" with something after it.
    if (w.list != (blank != std::string_view::npos)) return kBadSection;
    if (w.list && !read_field_list(rest.substr(blank + 1), out.fields)) return kBadSection;
    // MIME needs a part number before it: "1.MIME" is accepted, "MIME" alone is not. The path must
    // therefore be filled before this function is called.
    if (w.kind == fetch_section_kind::kMime && out.path.empty()) return kBadSection;
    return "";
  }
  return kBadSection;
}

struct item_name {
  const char *name;
  fetch_item_kind kind;
};
constexpr item_name kItemNames[] = {
    {"BODYSTRUCTURE", fetch_item_kind::kBodyStructure},
    {"BODY", fetch_item_kind::kBody},
    {"ENVELOPE", fetch_item_kind::kEnvelope},
    {"FLAGS", fetch_item_kind::kFlags},
    {"INTERNALDATE", fetch_item_kind::kInternalDate},
    {"RFC822.HEADER", fetch_item_kind::kRfc822Header},
    {"RFC822.SIZE", fetch_item_kind::kSize},
    {"RFC822.TEXT", fetch_item_kind::kRfc822Text},
    {"RFC822", fetch_item_kind::kRfc822},
    {"UID", fetch_item_kind::kUid},
};

struct macro {
  const char *name;
  std::vector<fetch_item_kind> items;
};

const macro *find_macro(std::string_view word) {
  using k = fetch_item_kind;
  // Static, so the returned pointer stays valid after the call.
  static const macro kMacros[] = {
      {"ALL", {k::kFlags, k::kInternalDate, k::kSize, k::kEnvelope}},
      {"FAST", {k::kFlags, k::kInternalDate, k::kSize}},
      {"FULL", {k::kFlags, k::kInternalDate, k::kSize, k::kEnvelope, k::kBody}},
  };
  for (const auto &m : kMacros)
    if (imap_word_equal(word, m.name)) return &m;
  return nullptr;
}

// The partial range "<start.count>" at the front of text, which must hold nothing after it.
std::string read_partial(std::string_view text, fetch_item &item) {
  // For "<0.1024>" the dot is at 2 and ">" at 7, giving start 0 and count 1024. The caller has
  // checked that text begins with "<", so dot is at least 1 and dot - 1 cannot wrap; "<.5>" fails
  // on an empty number.
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return "BAD Syntax: period expected";
  if (!read_number(text.substr(1, dot - 1), item.start)) return "BAD Syntax: first octet";
  const size_t close = text.find('>', dot);
  if (close == std::string_view::npos) return "BAD Syntax: closing angle bracket not found";
  if (!read_number(text.substr(dot + 1, close - dot - 1), item.count) || item.count == 0)
    return "BAD Syntax: number of octets";
  if (close + 1 != text.size()) return "BAD Syntax: extra symbols after >";
  item.partial = true;
  return "";
}

// The position of the "]" that closes the "[" at open (quoted strings skipped), or npos.
size_t closing_bracket(std::string_view text, size_t open) {
  // Quotes matter because a quoted field name may itself hold "]", which must not end the section.
  bool quoted = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ']') {
      return i;
    }
  }
  return std::string_view::npos;
}

// One item at pos; pos moves past it. Appends to out.
std::string read_item(std::string_view text, size_t &pos, std::vector<fetch_item> &out) {
  // Stopping at "[" is what separates the two uses of BODY: with a bracket it is a section,
  // without one it is looked up in kItemNames.
  size_t end = pos;
  while (end < text.size() && text[end] != ' ' && text[end] != '[' && text[end] != ')') ++end;
  const std::string_view name = text.substr(pos, end - pos);
  if (end < text.size() && text[end] == '[') {
    fetch_item item;
    item.kind = fetch_item_kind::kSection;
    if (imap_word_equal(name, "BODY.PEEK")) item.peek = true;
    else if (!imap_word_equal(name, "BODY")) return "BAD Unknown item";
    const size_t close = closing_bracket(text, end);
    if (close == std::string_view::npos) return "BAD Syntax: no closing square bracket";
    std::string reply = parse_fetch_section(text.substr(end + 1, close - end - 1), item.section);
    if (!reply.empty()) return reply;
    // The range is whatever stands between "]" and the next blank: empty for "BODY[]", "<0.100>"
    // for "BODY[]<0.100>".
    size_t after = close + 1;
    while (after < text.size() && text[after] != ' ') ++after;
    const std::string_view range = text.substr(close + 1, after - close - 1);
    if (!range.empty()) {
      if (range.front() != '<') return "BAD Syntax: extra symbols after ]";
      if (!(reply = read_partial(range, item)).empty()) return reply;
    }
    out.push_back(std::move(item));
    pos = after;
    return "";
  }
  pos = end;
  if (const macro *m = find_macro(name)) {
    // A macro leaves no trace of itself: FAST becomes three ordinary items.
    for (fetch_item_kind kind : m->items) {
      fetch_item item;
      item.kind = kind;
      out.push_back(item);
    }
    return "";
  }
  for (const auto &n : kItemNames)
    if (imap_word_equal(name, n.name)) {
      fetch_item item;
      item.kind = n.kind;
      out.push_back(item);
      return "";
    }
  // An empty name, as a stray ")" gives, also ends here, so read_items cannot loop on a position
  // that does not move.
  return "BAD Unknown item";
}

std::string read_items(std::string_view text, std::vector<fetch_item> &out) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    std::string reply = read_item(text, pos, out);
    if (!reply.empty()) return reply;
    // Tested after the append, since one macro can add up to five items at once; the list may
    // briefly exceed the bound before it is refused.
    if (out.size() > kFetchMaxItems) return "BAD Too many items to fetch";
    // read_item can stop at a ")" inside the list; only a blank or the end may follow an item.
    if (pos < text.size() && text[pos] != ' ') return "BAD Unknown item";
  }
  return out.empty() ? "BAD Specify items to fetch" : "";
}

// The ")" matching the "(" at 0, brackets and quoted strings skipped; npos when none.
size_t closing_paren(std::string_view text) {
  // Parentheses of a field list are counted by depth, not passed over: in "(BODY[HEADER.FIELDS
  // (DATE)] UID)" depth goes 1, 2, 1, 0 and the last ")" is returned. Those inside quotes are
  // ignored.
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool fetch_item::needs_view() const {
  switch (kind) {
    case fetch_item_kind::kSize:
    case fetch_item_kind::kEnvelope:
    case fetch_item_kind::kBody:
    case fetch_item_kind::kBodyStructure:
    case fetch_item_kind::kRfc822Header:
      return true;
    case fetch_item_kind::kSection:
      // Only the headers of the message itself qualify: "BODY[HEADER]" needs the view,
      // "BODY[1.HEADER]" the text.
      return section.path.empty() && (section.kind == fetch_section_kind::kHeader ||
                                      section.kind == fetch_section_kind::kFields ||
                                      section.kind == fetch_section_kind::kFieldsNot);
    default:
      return false;
  }
}

bool fetch_item::needs_text() const {
  switch (kind) {
    case fetch_item_kind::kFlags:
    case fetch_item_kind::kInternalDate:
    case fetch_item_kind::kUid:
      return false;
    default:
      // Beyond the three kinds above, an item needs either the view or the text, never both. A new
      // kind left out of both switches counts as needing the text.
      return !needs_view();
  }
}

// RFC822.HEADER and BODY.PEEK sections read the message without marking it.
bool fetch_item::sets_seen() const {
  return (kind == fetch_item_kind::kSection && !peek) || kind == fetch_item_kind::kRfc822 ||
         kind == fetch_item_kind::kRfc822Text;
}

std::string parse_fetch_section(std::string_view text, fetch_section &out) {
  out = fetch_section();
  if (!printable(text)) return kBadSection;
  out.text.assign(text);
  size_t pos = 0;
  // Reads the leading part numbers. "1.2.TEXT" puts 1 and 2 in the path and leaves "TEXT" for
  // read_section_word; "1.2" ends inside the loop as a whole part. A part 0 or a trailing dot, as
  // in "1.", is refused.
  while (pos < text.size() && is_digit(text[pos])) {
    size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    uint32_t n = 0;
    if (!read_number(text.substr(pos, end - pos), n) || n == 0) return kBadSection;
    if (out.path.size() >= kFetchMaxPartDepth) return kBadSection;
    out.path.push_back(n);
    if (end == text.size()) return "";
    if (text[end] != '.') return kBadSection;
    pos = end + 1;
    if (pos == text.size()) return kBadSection;
  }
  // Reached only by empty text, as in "BODY[]": the section keeps its default kind and an empty
  // path.
  if (pos == text.size()) return "";
  return read_section_word(text.substr(pos), out);
}

std::string parse_fetch_args(std::string_view args, bool uid_form, fetch_request &out) {
  out = fetch_request();
  while (!args.empty() && args.back() == ' ') args.remove_suffix(1);
  if (args.empty()) return "BAD Need command argument(s)";
  const size_t blank = args.find(' ');
  out.set.assign(args.substr(0, blank));
  // If args begins with a blank the set is empty, and index 0 of an empty std::string reads as a
  // null character, which the next test refuses.
  const char first = out.set[0];
  // A sequence set may not begin with 0, while a uid set that does is left for set_valid to judge.
  const bool set_start = first == '*' || (first >= (uid_form ? '0' : '1') && first <= '9');
  if (!set_start) return uid_form ? "BAD Specify an uid set" : "BAD Specify a sequence set";
  if (!set_valid(out.set)) return uid_form ? "BAD Invalid uid set" : "BAD Invalid sequence set";
  if (blank == std::string_view::npos) return "BAD Specify items to fetch";
  std::string_view items = args.substr(blank + 1);
  while (!items.empty() && items.front() == ' ') items.remove_prefix(1);
  if (items.empty()) return "BAD Specify items to fetch";
  if (items.front() == '(') {
    if (items.size() > 1 && items[1] == ' ') return "BAD Syntax: space after an opening parenthesis";
    const size_t close = closing_paren(items);
    if (close == std::string_view::npos) return "BAD Matching parenthesis not found";
    if (close > 1 && items[close - 1] == ' ')
      return "BAD Syntax: space before a closing parenthesis";
    // Trailing blanks were trimmed at the start, so the matching ")" has to be the last character.
    // "()" passes this test and is refused by read_items as having no items.
    if (close + 1 != items.size()) return "BAD Syntax: extra symbols at the command end";
    return read_items(items.substr(1, close - 1), out.items);
  }
  size_t pos = 0;
  std::string reply = read_item(items, pos, out.items);
  if (!reply.empty()) return reply;
  // For "FLAGS UID" read_item stops at 5, on the blank, and the client is told to use parentheses;
  // any other leftover makes the item unknown.
  if (pos < items.size()) {
    return items[pos] == ' ' ? "BAD Syntax: use parentheses to specify more than one item"
                             : "BAD Unknown item";
  }
  return "";
}
