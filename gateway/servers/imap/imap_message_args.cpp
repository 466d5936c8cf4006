// Arguments of STORE, APPEND and COPY.
#include "servers/imap/imap_message_args.h"

#include "servers/imap/imap_flags.h"

namespace {

// Checks a command's arguments from left to right, so the first fault found decides the reply.
// STORE is taken from raw text: the message set is cut off and checked, then the item name, then
// the flags, which go through read_store_flags. APPEND is taken from arguments already split, and
// the date check works at fixed positions through the digit and month helpers. Both parsers reset
// their output struct first and fill it as they go, so its contents count only when the returned
// text is empty.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of n digits at text[pos], or -1 when one is not a digit.
int digits(std::string_view text, size_t pos, size_t n) {
  // The caller must make sure that pos + n lies within text, since indexing a string_view checks
  // no bounds. With at most four digits asked for here, the int cannot overflow.
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(text[i])) return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// month must be 1 to 12, as it indexes the table directly. Century years are leap only when
// divisible by 400: February has 29 days in 2000 but 28 in 1900.
int days_in_month(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int month_number(std::string_view name) {
  for (int i = 0; i < 12; ++i)
    if (imap_word_equal(name, kMonths[i])) return i + 1;
  return 0;
}

// The flags of the text between STORE's parentheses or of the rest of the line. An unknown
// system flag (or anything that is no flag at all) is a syntax error; a well-formed keyword
// other than $MDNSent is refused with NO, because the store keeps no other keywords: a
// client is told so and stays connected.
std::string read_store_flags(std::string_view text, uint32_t &flags) {
  size_t pos = 0;
  // A keyword is only remembered, so that a syntax error further on still wins: "$Work (" is
  // answered with BAD, not with the NO for keywords.
  bool keyword = false;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(pos, end - pos);
    // This may step one past the end, which ends the loop. Doubled blanks give an empty name,
    // which is skipped.
    pos = end + 1;
    if (name.empty() || store_flag_bit(flags, name) != 0) continue;
    if (name.front() == '\\' || !imap_is_atom(name)) return "BAD Invalid flag";
    keyword = true;
  }
  if (keyword) return kKeywordsNotKept;
  return {};
}

}  // namespace

// An atom as RFC 3501 defines it: printable 7-bit bytes other than ( ) { % * " \\ ] and
// the blank.
bool imap_is_atom(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("(){%*\"\\]").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

std::string check_message_set(std::string_view set, bool uid_form) {
  if (set.empty()) return "BAD Need command argument(s)";
  const char c = set.front();
  const bool first_ok = c == '*' || (is_digit(c) && (uid_form || c != '0'));
  if (!first_ok) return uid_form ? "BAD Specify an uid set" : "BAD Specify a sequence set";
  if (!set_valid(set)) return uid_form ? "BAD Invalid uid set" : "BAD Invalid sequence set";
  return {};
}

std::string check_sequence_range(std::string_view set, uint32_t count) {
  if (!set_within(set, count)) return "BAD Invalid sequence set: no such message";
  return {};
}

std::string parse_store_args(std::string_view args, bool uid_form, store_args &out) {
  out = store_args();
  if (args.empty() || args.front() == ' ') return "BAD Need command argument(s)";
  size_t blank = args.find(' ');
  // Without a blank the whole text is the set, so a malformed set is reported before a missing
  // item name.
  out.set = std::string(args.substr(0, blank));
  std::string error = check_message_set(out.set, uid_form);
  if (!error.empty()) return error;
  if (blank == std::string_view::npos || blank + 1 >= args.size() || args[blank + 1] == ' ')
    return "BAD Specify item name";
  // The item has at least one character from here on, because the check above refused an end of
  // text or a second blank; item.front() relies on that.
  const size_t item_start = blank + 1;
  blank = args.find(' ', item_start);
  std::string_view item = args.substr(item_start, blank == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : blank - item_start);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : args.substr(blank + 1);
  if (item.front() == '+' || item.front() == '-') {
    out.sign = item.front();
    item.remove_prefix(1);
  }
  // The sign is already gone: "+FLAGS.SILENT" is now "FLAGS.SILENT", the dot is at 5, and "FLAGS"
  // is left to compare.
  const size_t dot = item.find('.');
  if (dot != std::string_view::npos) {
    if (!imap_word_equal(item.substr(dot), ".silent")) return "BAD item name";
    out.silent = true;
    item = item.substr(0, dot);
  }
  if (!imap_word_equal(item, "flags")) return "BAD item name";
  std::string_view flag_text = rest;
  if (!rest.empty() && rest.front() == '(') {
    if (rest.size() > 1 && rest[1] == ' ') return "BAD Syntax: space after an opening parenthesis";
    const long close = skip_parens(rest, 0);
    if (close < 0) return "BAD Matching parenthesis not found";
    // close counts the characters through the closing parenthesis, so the inner text is two
    // shorter. For "(\Seen \Deleted)" close is 16 and 14 characters are taken; for "()" it is 2
    // and none are.
    flag_text = rest.substr(1, static_cast<size_t>(close) - 2);
    if (!flag_text.empty() && flag_text.back() == ' ')
      return "BAD Syntax: space before a closing parenthesis";
    if (static_cast<size_t>(close) != rest.size())
      return "BAD Syntax: extra symbols at the command end";
  }
  return read_store_flags(flag_text, out.flags);
}

std::string parse_append_args(const std::vector<imap_arg> &argv, size_t first, append_args &out) {
  out = append_args();
  size_t i = first;
  const size_t n = argv.size();
  if (i >= n) return "BAD Need more command arguments";
  if (argv[i].kind == imap_arg::kAtom && !argv[i].text.empty() && argv[i].text.front() == '(') {
    // The list arrives split at its blanks: "(\Seen \Draft)" is the two atoms "(\Seen" and
    // "\Draft)". The opening parenthesis is removed here, the closing one in the loop from
    // whichever atom ends with it. A lone "()" leaves no text and sets no flag.
    std::string text = argv[i].text.substr(1);
    for (;;) {
      bool ended = false;
      if (!text.empty() && text.back() == ')') {
        text.pop_back();
        ended = true;
      }
      if (!text.empty() && append_flag_bit(out.flags, text) != 0)
        return "BAD Unknown message flag";
      // Advancing before the test for the end leaves i on the first argument behind the list.
      ++i;
      if (ended) break;
      // A literal inside the list is the message: the list never closed.
      if (i >= n || argv[i].kind != imap_arg::kAtom) return "BAD Need more command arguments";
      text = argv[i].text;
    }
  }
  // i is never beyond n here, so the unsigned subtraction cannot wrap.
  const size_t left = n - i;
  if (left == 0) return "BAD Need more command arguments";
  if (left > 2) return "BAD Unnecessary argument(s)";
  if (left == 2) {
    if (!imap_date_time_valid(argv[i].text)) return "BAD Invalid date-time";
    out.has_date = true;
    out.date = imap_month_canonical(argv[i].text);
    ++i;
  }
  out.message_index = i;
  return {};
}

bool imap_date_time_valid(std::string_view t) {
  // The fixed length makes every index below valid, up to the last zone digit at 25.
  if (t.size() != 26) return false;
  const int day = t[0] == ' ' ? digits(t, 1, 1) : digits(t, 0, 2);
  const int month = month_number(t.substr(3, 3));
  const int year = digits(t, 7, 4);
  if (t[2] != '-' || t[6] != '-' || t[11] != ' ' || t[14] != ':' || t[17] != ':' ||
      t[20] != ' ' || (t[21] != '+' && t[21] != '-'))
    return false;
  // The month is tested before days_in_month is called, since 0 would index before its table. A -1
  // from digits fails the lower bounds.
  if (month == 0 || year < 1 || day < 1 || day > days_in_month(month, year)) return false;
  const int hh = digits(t, 12, 2), mm = digits(t, 15, 2), ss = digits(t, 18, 2);
  // Second 60 is accepted, which leaves room for a leap second.
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60) return false;
  const int zh = digits(t, 22, 2), zm = digits(t, 24, 2);
  return zh >= 0 && zh <= 23 && zm >= 0 && zm <= 59;
}

std::string imap_month_canonical(std::string_view date) {
  std::string out(date);
  const size_t dash = out.find('-');
  if (dash == std::string::npos || dash + 4 > out.size()) return out;
  const int month = month_number(std::string_view(out).substr(dash + 1, 3));
  // Three letters replace three, so nothing else moves: in "24-mar-2007" the dash is at 2 and
  // positions 3 to 5 become "Mar".
  if (month != 0) out.replace(dash + 1, 3, kMonths[month - 1]);
  return out;
}
