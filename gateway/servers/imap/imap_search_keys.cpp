// SEARCH arguments into a key tree (see imap_search_keys.h).
#include "servers/imap/imap_search_keys.h"

#include "core/shared/num_text.h"
#include "core/text/charset_convert.h"
#include "core/text/date_text.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_message_args.h"
#include "servers/imap/imap_parser.h"

namespace {

// The BADCHARSET reply in parse_search spells out this list by hand, so a name added here has to
// be added there too.
const char *const kCharsets[] = {"us-ascii", "utf-8",  "utf-16", "utf-32",
                                 "windows-1251", "koi8-r", "cp866"};

// Literal sizes above this are refused (the command line limits them further).
constexpr uint64_t kMaxLiteral = 1u << 20;

// Makes one forward pass over the argument text. The helpers share pos_: each starts on the first
// character of its token and, on success, leaves pos_ just behind it. raw_ is a view, so the
// caller's text must outlive the tokenizer.
class tokenizer {
 public:
  explicit tokenizer(std::string_view raw) : raw_(raw) {}
  bool run(std::vector<search_token> &out, std::string &reply);

 private:
  bool quoted(std::string &text);
  bool literal(std::string &text);
  void atom(std::string &text);

  std::string_view raw_;
  size_t pos_ = 0;
};

// Reads up to the closing quote, which is consumed but not stored. A backslash may stand only
// before a quote or another backslash, so "a\"b" yields a"b while "a\b" is refused. A line break,
// a NUL or the end of the text before the closing quote fails as well.
bool tokenizer::quoted(std::string &text) {
  ++pos_;
  while (pos_ < raw_.size()) {
    char c = raw_[pos_++];
    if (c == '"') return true;
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (c == '\\') {
      if (pos_ >= raw_.size()) return false;
      c = raw_[pos_++];
      if (c != '"' && c != '\\') return false;
    }
    text += c;
  }
  return false;
}

bool tokenizer::literal(std::string &text) {
  ++pos_;
  uint64_t n = 0;
  size_t digits = 0;
  while (pos_ < raw_.size() && raw_[pos_] >= '0' && raw_[pos_] <= '9') {
    n = n * 10 + static_cast<uint64_t>(raw_[pos_++] - '0');
    // Both limits are tested after each digit, so n cannot overflow however long the digit run is.
    // {1048576} passes and {1048577} fails at its seventh digit; the digit count also stops long
    // runs of leading zeros.
    if (++digits > 7 || n > kMaxLiteral) return false;
  }
  if (digits == 0 || pos_ >= raw_.size() || raw_[pos_] != '}') return false;
  ++pos_;
  // The CR is optional: a bare LF after the brace is accepted too.
  if (pos_ < raw_.size() && raw_[pos_] == '\r') ++pos_;
  if (pos_ >= raw_.size() || raw_[pos_] != '\n') return false;
  ++pos_;
  // pos_ is at most the size here, so the subtraction cannot wrap. Comparing what is left with n
  // keeps a literal that announces more bytes than were sent from being cut short silently.
  if (raw_.size() - pos_ < n) return false;
  text.assign(raw_.substr(pos_, static_cast<size_t>(n)));
  pos_ += static_cast<size_t>(n);
  return true;
}

// run() calls this on a character that none of the stops below match, so an atom has at least one
// character and the loop in run() moves on. Backslashes and braces inside a word stay part of it.
void tokenizer::atom(std::string &text) {
  const size_t start = pos_;
  while (pos_ < raw_.size()) {
    const char c = raw_[pos_];
    if (c == ' ' || c == '(' || c == ')' || c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') break;  // refused by run()
    ++pos_;
  }
  text.assign(raw_.substr(start, pos_ - start));
}

bool tokenizer::run(std::vector<search_token> &out, std::string &reply) {
  bool blank_before = false;
  while (pos_ < raw_.size()) {
    const char c = raw_[pos_];
    if (c == ' ') {
      ++pos_;
      blank_before = true;
      // The blank is noted on both neighbours, since check_parens needs to know about a blank
      // behind "(" and one before ")". Runs of several blanks count as one.
      if (!out.empty()) out.back().blank_after = true;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') {
      reply = "BAD Arguments are invalid";
      return false;
    }
    search_token t;
    t.blank_before = blank_before;
    blank_before = false;
    bool ok = true;
    if (c == '(') {
      t.kind = search_token::kOpen;
      ++pos_;
    } else if (c == ')') {
      t.kind = search_token::kClose;
      ++pos_;
      // (SEEN)DELETED is refused here, while NOT(SEEN) is accepted because an atom simply ends at
      // an opening parenthesis.
      if (pos_ < raw_.size() && raw_[pos_] != ' ' && raw_[pos_] != ')') {
        reply = "BAD Invalid symbol after a closing parenthesis";
        return false;
      }
    } else if (c == '"') {
      t.kind = search_token::kString;
      ok = quoted(t.text);
    } else if (c == '{') {
      t.kind = search_token::kString;
      ok = literal(t.text);
    } else {
      atom(t.text);
      if (pos_ < raw_.size() && raw_[pos_] == '"') ok = false;
    }
    // A string must be followed by a blank, a closing parenthesis or the end, so "a"b and "a""b"
    // are refused rather than read as two tokens.
    if (ok && t.kind == search_token::kString && pos_ < raw_.size() && raw_[pos_] != ' ' &&
        raw_[pos_] != ')')
      ok = false;
    if (!ok) {
      reply = "BAD Arguments are invalid";
      return false;
    }
    out.push_back(std::move(t));
  }
  if (!out.empty()) out.back().at_end = true;
  return true;
}

// Parenthesis rules, checked over the whole text before any key is read.
bool check_parens(const std::vector<search_token> &tokens, std::string &reply) {
  size_t depth = 0;
  for (const auto &t : tokens) {
    if (t.kind == search_token::kOpen) {
      // An empty pair with a blank inside fails here; "()" without one passes this check and is
      // refused by key_parser::list, which finds no key in it.
      if (t.blank_after) {
        reply = "BAD Syntax: space after an opening parenthesis";
        return false;
      }
      ++depth;
    } else if (t.kind == search_token::kClose) {
      // Tested before the decrement below, because depth is unsigned and would wrap.
      if (depth == 0) {
        reply = "BAD Matching parenthesis not found";
        return false;
      }
      if (t.blank_before) {
        reply = "BAD Syntax: space before a closing parenthesis";
        return false;
      }
      --depth;
    }
  }
  if (depth != 0) {
    reply = "BAD Matching parenthesis not found";
    return false;
  }
  return true;
}

struct flag_key {
  const char *name;
  search_key::Kind kind;
  uint32_t flag;
};
// The numbers are bits of the record's flags as search_evaluate tests them. An UN form uses the
// same bit as its plain form with the opposite kind. RECENT has no such pair here; its opposite,
// OLD, is handled in keyword().
constexpr flag_key kFlagKeys[] = {
    {"ANSWERED", search_key::kFlagSet, 4},    {"DELETED", search_key::kFlagSet, 16},
    {"DRAFT", search_key::kFlagSet, 32},      {"FLAGGED", search_key::kFlagSet, 8},
    {"RECENT", search_key::kFlagSet, 1},      {"SEEN", search_key::kFlagSet, 2},
    {"UNANSWERED", search_key::kFlagClear, 4}, {"UNDELETED", search_key::kFlagClear, 16},
    {"UNDRAFT", search_key::kFlagClear, 32},  {"UNFLAGGED", search_key::kFlagClear, 8},
    {"UNSEEN", search_key::kFlagClear, 2},
};

struct date_key {
  const char *name;
  search_key::Kind kind;
};
constexpr date_key kDateKeys[] = {
    {"BEFORE", search_key::kBefore},         {"ON", search_key::kOn},
    {"SINCE", search_key::kSince},           {"SENTBEFORE", search_key::kSentBefore},
    {"SENTON", search_key::kSentOn},         {"SENTSINCE", search_key::kSentSince},
};

// Recursive descent over the tokens: list() reads keys, key() reads one, and keyword() calls key()
// again for NOT and OR. All of them share pos_ and keys_. The first failure sets reply_ and
// returns false up the whole chain, leaving a partly filled tree that must not be evaluated.
class key_parser {
 public:
  key_parser(const std::vector<search_token> &tokens, size_t pos, std::string charset)
      : t_(tokens), pos_(pos), charset_(std::move(charset)) {}

  // Keys up to the end (or up to the closing parenthesis of the list being read).
  bool list(search_key &out, size_t depth, bool inner);

 private:
  bool key(search_key &out, size_t depth);
  bool keyword(const std::string &word, search_key &out, size_t depth);
  // The next token as an argument (atom or string); false with the reply set when missing.
  bool argument(std::string &value, const char *missing);
  bool search_text(search_key &out, const char *missing);
  bool date(search_key &out, const char *name);
  bool size(search_key &out);
  bool fail(const std::string &reply) {
    reply_ = reply;
    return false;
  }
  // A closing parenthesis counts as the end, which stops an inner list and also makes (NOT) fail
  // for want of an argument.
  bool more() const { return pos_ < t_.size() && t_[pos_].kind != search_token::kClose; }

 public:
  std::string reply_;

 private:
  const std::vector<search_token> &t_;
  size_t pos_;
  std::string charset_;
  // Counts over the whole tree, not per list.
  size_t keys_ = 0;
};

// The token kind is not looked at beyond the parentheses, so SUBJECT ALL and SUBJECT "ALL" both
// take ALL as the text to search for, not as a key.
bool key_parser::argument(std::string &value, const char *missing) {
  if (pos_ >= t_.size() || t_[pos_].kind == search_token::kOpen ||
      t_[pos_].kind == search_token::kClose)
    return fail(missing);
  value = t_[pos_++].text;
  return true;
}

bool key_parser::search_text(search_key &out, const char *missing) {
  std::string raw;
  if (!argument(raw, missing)) return false;
  std::string error;
  // Text that cannot be converted is no syntax error. The key becomes one that matches nothing and
  // parsing goes on, so OR SUBJECT x SEEN can still match through SEEN. It overrides the kind that
  // keyword() set, which is why callers set the kind before calling this.
  if (!to_host_checked(raw, charset_, out.text, &error)) out.kind = search_key::kNever;
  return true;
}

bool key_parser::date(search_key &out, const char *name) {
  std::string text;
  const std::string missing = std::string("BAD Need argument to ") + name;
  if (!argument(text, missing.c_str())) return false;
  // Only the date itself: day-month-year, nothing around it.
  bool shape = !text.empty() && text.size() <= 11 && text[0] >= '0' && text[0] <= '9';
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'))
      shape = false;
  const int64_t day =
      shape ? time_t_from_string(imap_month_canonical(text) + " 00:00:00 -0000") : -1;
  if (day == -1) return fail("BAD Supplied string is not a date");
  out.day = day;
  return true;
}

bool key_parser::size(search_key &out) {
  std::string text;
  if (!argument(text, "BAD Specify size")) return false;
  // 0xFFFFFFFF doubles as the failure mark, so a size of 4294967295 is refused as well; the
  // largest usable one is 4294967294.
  const uint32_t n = text.empty() ? 0xFFFFFFFFu : StrToULongStrict(text);
  if (n == 0xFFFFFFFFu) return fail("BAD Specified size is invalid");
  out.number = n;
  return true;
}

bool key_parser::keyword(const std::string &word, search_key &out, size_t depth) {
  const auto is = [&word](const char *name) { return imap_word_equal(word, name); };
  for (const auto &f : kFlagKeys)
    if (is(f.name)) {
      out.kind = f.kind;
      out.flag = f.flag;
      return true;
    }
  for (const auto &d : kDateKeys)
    if (is(d.name)) {
      out.kind = d.kind;
      return date(out, d.name);
    }
  if (is("ALL")) return out.kind = search_key::kAll, true;
  if (is("NEW")) return out.kind = search_key::kNew, true;
  if (is("OLD")) return out.kind = search_key::kOld, true;
  if (is("KEYWORD") || is("UNKEYWORD")) {
    out.kind = is("KEYWORD") ? search_key::kFlagSet : search_key::kFlagClear;
    std::string name;
    if (!argument(name, "BAD Specify the flag")) return false;
    // A name the store does not know ends in one of three ways: with a leading backslash it is
    // refused, if it is no valid atom it is refused, and otherwise the key turns into a constant,
    // for instance kAll for UNKEYWORD.
    if (store_flag_bit(out.flag, name)) return true;
    if (!name.empty() && name.front() == '\\') return fail("BAD The flag is not supported");
    if (!imap_is_atom(name)) return fail("BAD Invalid flag");
    // No message carries a keyword this store does not keep.
    out.kind = out.kind == search_key::kFlagSet ? search_key::kNever : search_key::kAll;
    out.flag = 0;
    return true;
  }
  if (is("LARGER") || is("SMALLER")) {
    out.kind = is("LARGER") ? search_key::kLarger : search_key::kSmaller;
    return size(out);
  }
  for (const char *name : {"FROM", "TO", "CC", "BCC"})
    if (is(name)) {
      out.kind = search_key::kAddress;
      // Adding 32 gives lower case because the four names hold capitals only: F (70) becomes f
      // (102).
      for (const char *p = name; *p; ++p) out.field += static_cast<char>(*p + ('a' - 'A'));
      return search_text(out, (std::string("BAD Need argument to ") + name).c_str());
    }
  if (is("HEADER")) {
    out.kind = search_key::kHeader;
    // The && keeps the reply on the first argument that is missing. Just the search text goes
    // through the charset conversion; the field name is kept as sent.
    return argument(out.field, "BAD Need the field name") &&
           search_text(out, "BAD Need the string to compare with");
  }
  // The comma operator sets the kind first and then returns what search_text says, so a change to
  // kNever inside it survives.
  if (is("SUBJECT")) return out.kind = search_key::kSubject, search_text(out, "BAD Need argument to SUBJECT");
  if (is("BODY")) return out.kind = search_key::kBody, search_text(out, "BAD Need argument to BODY");
  if (is("TEXT")) return out.kind = search_key::kText, search_text(out, "BAD Need argument to TEXT");
  if (is("UID")) {
    out.kind = search_key::kUid;
    if (!argument(out.text, "BAD Need argument to UID")) return false;
    // Only the form is checked now. What "*" stands for depends on the mailbox, so the set stays
    // text and is resolved for each message.
    if (!set_valid(out.text)) return fail("BAD Invalid uid set");
    return true;
  }
  if (is("NOT")) {
    out.kind = search_key::kNot;
    // search_evaluate reads children[0] without checking the size, so the child must exist. NOT
    // takes a single key: NOT SEEN DELETED means not seen, and deleted.
    out.children.resize(1);
    if (!more()) return fail("BAD Need argument to NOT");
    return key(out.children[0], depth + 1);
  }
  if (is("OR")) {
    out.kind = search_key::kOr;
    // OR is a prefix with exactly two keys, so OR SEEN OR FLAGGED DRAFT nests the second OR as
    // children[1] of the first.
    out.children.resize(2);
    if (!more()) return fail("BAD Need the second argument to OR");
    if (!key(out.children[0], depth + 1)) return false;
    if (!more()) return fail("BAD Need the second argument to OR");
    return key(out.children[1], depth + 1);
  }
  return fail("BAD Unknown search key");
}

bool key_parser::key(search_key &out, size_t depth) {
  // Bounds the recursion here and, since the tree is no deeper, in the evaluation too. In NOT NOT
  // SEEN the keys sit at depths 0, 1 and 2; a key at depth 33 is refused.
  if (depth > kSearchMaxDepth) return fail("BAD Search keys are nested too deeply");
  // NOT, OR and a parenthesised list count as keys themselves, so NOT SEEN uses two of the
  // allowance.
  if (++keys_ > kSearchMaxKeys) return fail("BAD Too many search keys");
  // Callers have checked more(), so a token is there.
  const search_token &t = t_[pos_++];
  if (t.kind == search_token::kOpen) {
    if (!list(out, depth + 1, true)) return false;
    ++pos_;  // the closing parenthesis (check_parens made sure it is there)
    return true;
  }
  if (t.kind != search_token::kAtom) return fail("BAD Unknown search key");
  const char c = t.text.empty() ? '\0' : t.text[0];
  // A leading 0 is not taken as a set and ends as an unknown search key.
  if ((c >= '1' && c <= '9') || c == '*') {
    out.kind = search_key::kSequence;
    out.text = t.text;
    if (!set_valid(out.text)) return fail("BAD Invalid sequence set");
    return true;
  }
  return keyword(t.text, out, depth);
}

bool key_parser::list(search_key &out, size_t depth, bool inner) {
  out.kind = search_key::kAnd;
  // Refuses both "()" and a command that holds nothing but a charset.
  if (!more()) return fail("BAD Need command argument(s)");
  while (more()) {
    // The reference to the new child stays valid while key() runs, because the recursion adds only
    // to that child's own children.
    out.children.emplace_back();
    if (!key(out.children.back(), depth)) return false;
  }
  // A closing parenthesis at the top level was refused by check_parens.
  return inner || pos_ == t_.size();
}

}  // namespace

bool search_charset_known(std::string_view name) {
  for (const char *c : kCharsets)
    if (imap_word_equal(name, c)) return true;
  return false;
}

// Tokens are appended, and those read before a failure stay in the vector.
bool search_tokenize(std::string_view raw, std::vector<search_token> &tokens,
                     std::string &reply) {
  tokenizer t(raw);
  return t.run(tokens, reply);
}

search_parse_result parse_search(std::string_view raw, search_request &out) {
  search_parse_result r;
  std::vector<search_token> tokens;
  if (!search_tokenize(raw, tokens, r.reply)) return r;
  if (tokens.empty()) {
    r.reply = "BAD Need command argument(s)";
    return r;
  }
  size_t pos = 0;
  // CHARSET is recognised as the first token only; further on it is an unknown search key.
  if (tokens[0].kind == search_token::kAtom && imap_word_equal(tokens[0].text, "CHARSET")) {
    if (tokens.size() < 2 || tokens[1].kind == search_token::kOpen ||
        tokens[1].kind == search_token::kClose) {
      r.reply = "BAD Need charset value";
      return r;
    }
    if (!search_charset_known(tokens[1].text)) {
      r.reply = "NO [BADCHARSET (US-ASCII UTF-8 UTF-16 UTF-32 WINDOWS-1251 KOI8-R CP866)] "
                "Charset is not supported";
      return r;
    }
    out.charset = tokens[1].text;
    pos = 2;
  }
  // This has to come before the key parser, which steps over a closing parenthesis without looking
  // at it.
  if (!check_parens(tokens, r.reply)) return r;
  key_parser p(tokens, pos, out.charset);
  if (!p.list(out.keys, 0, false)) {
    r.reply = p.reply_.empty() ? "BAD Internal error" : p.reply_;
    return r;
  }
  r.ok = true;
  return r;
}
