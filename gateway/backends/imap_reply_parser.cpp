/*
 * Finds the end of an IMAP reply in a growing buffer, splits the reply into responses and extracts
 * values from them; it also writes strings in the form a command needs. The scan functions keep
 * their place in ImapScanState, so the caller can append data and call again without a rescan. A
 * whole reply then goes to get_untagged_responses, whose strings feed the LIST, EXISTS and FETCH
 * readers. Literals are stepped over by their announced size, so bytes of a message that look like
 * a line end or a tag are not taken for one.
 */
#include "imap_reply_parser.h"

#include <cctype>
#include <utility>

#include "client_codes.h"

namespace zvcli {
namespace {

// Folds ASCII letters and nothing else, so the result does not depend on the locale and bytes of
// 0x80 and above stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

bool equals_icase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_icase(a, b);
}

// Index of the CR of the next CRLF at or after pos, or npos.
std::size_t find_crlf(std::string_view s, std::size_t pos) {
  // A CR without LF is passed over. A CR that is the last byte also gives npos, which is why
  // scan() looks at that byte again when more data has come.
  for (std::size_t i = s.find('\r', pos); i != std::string_view::npos; i = s.find('\r', i + 1))
    if (i + 1 < s.size() && s[i + 1] == '\n') return i;
  return std::string_view::npos;
}

// "<tag> " at the start of the line (any case).
bool is_tagged(std::string_view line, std::string_view tag) {
  // The space after the tag is required, so tag "A1" does not match a line that starts with "A12
  // OK".
  return !tag.empty() && line.size() > tag.size() && starts_with_icase(line, tag) &&
         line[tag.size()] == ' ';
}

ResultCode parse_fail(const char *text) {
  ZMSTACK_Write(ZMSTACK_LOG, kFreeText, text);
  return kStepFailed;
}

// A quoted string starting at s[pos] == '"': unescapes into out, pos moves past the closing
// quote. False when the closing quote is missing or CR/LF stands inside.
bool read_quoted(std::string_view s, std::size_t &pos, std::string &out) {
  out.clear();
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    // A backslash makes the next character literal: "a\"b" in quotes gives a"b. As the very last
    // byte it has nothing to escape, is copied, and the string then fails for want of a closing
    // quote. On failure pos is not moved, though out may hold a part.
    if (c == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (c == '"') {
      pos = i + 1;
      return true;
    } else if (c == '\r' || c == '\n') {
      return false;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// A literal starting at s[pos] == '{': the bytes after "}" CRLF. pos moves past them.
// status: 0 ok, 1 no closing brace / bad number, 2 data shorter than announced.
int read_literal(std::string_view s, std::size_t &pos, std::string_view &bytes) {
  std::size_t close = s.find('}', pos);
  if (close == std::string_view::npos) return 1;
  std::uint64_t n = 0;
  bool bad = false;
  std::string_view head = s.substr(pos, close + 1 - pos);
  if (!imap_literal_at_end(head, n, bad) || bad) return 1;
  std::size_t start = close + 1;
  // The line end after the brace is skipped when present; otherwise the literal's bytes are taken
  // to start right behind the brace.
  if (start + 2 <= s.size() && s[start] == '\r' && s[start + 1] == '\n') start += 2;
  // Compared by subtraction, since start + n could overflow with a 64-bit size from the server;
  // start never exceeds s.size().
  if (n > s.size() - start) return 2;
  bytes = s.substr(start, static_cast<std::size_t>(n));
  pos = start + static_cast<std::size_t>(n);
  return 0;
}

// Skips one value of a FETCH list at pos (atom, quoted, literal or parenthesised list, with
// nesting); returns false when the data end inside it. Sets [vstart, vend) to the raw text.
bool skip_value(std::string_view s, std::size_t &pos) {
  int depth = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '"') {
      std::string tmp;
      if (!read_quoted(s, pos, tmp)) return false;
    } else if (c == '{') {
      std::string_view lit;
      if (read_literal(s, pos, lit) != 0) return false;
    } else if (c == '(') {
      ++depth;
      ++pos;
    } else if (c == ')') {
      // The bracket belongs to the list around the value, so pos stays on it and the caller sees
      // the end of its list.
      if (depth == 0) return true;  // end of the enclosing list
      --depth;
      ++pos;
      if (depth == 0) return true;
    } else if (c == ' ' && depth == 0) {
      return true;
    } else if (c == '[') {
      // Spaces and parentheses inside "[...]" neither end the value nor change the depth.
      std::size_t close = s.find(']', pos);
      if (close == std::string_view::npos) return false;
      pos = close + 1;
    } else {
      ++pos;
    }
  }
  // The end of the data is a proper end for a bare atom, but not inside an open list.
  return depth == 0;
}

}  // namespace

// Tells whether a line announces a literal: "BODY[] {12}" and "{12+}" both give 12. A true return
// with bad set, as for "{}" or "{1x}", means that braces stand at the end without a usable number;
// size is then not written.
bool imap_literal_at_end(std::string_view seg, std::uint64_t &size, bool &bad) {
  bad = false;
  if (seg.empty() || seg.back() != '}') return false;
  std::size_t open = seg.rfind('{');
  if (open == std::string_view::npos) return false;
  std::string_view digits = seg.substr(open + 1, seg.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);  // non-synchronising
  if (digits.empty()) {
    bad = true;
    return true;
  }
  std::uint64_t n = 0;
  for (char c : digits) {
    // The bound leaves room for n * 10 + 9, so a long row of digits is reported as bad instead of
    // wrapping to a small size.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
      bad = true;
      return true;
    }
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  size = n;
  return true;
}

namespace {

// Scans for the completion of tag; with one_response, stops at the end of the first whole
// response instead (tagged tells whether it was the completion).
ImapScanResult scan(std::string_view data, std::string_view tag, ImapScanState &st,
                    std::uint64_t cap, bool one_response) {
  ImapScanResult r;
  for (;;) {
    // Bytes of an announced literal are counted off without being looked at. If fewer have
    // arrived, the state remembers how many are missing and the next call goes on from there.
    if (st.literal_left > 0) {
      std::uint64_t avail = data.size() - st.pos;
      std::uint64_t take = avail < st.literal_left ? avail : st.literal_left;
      st.pos += static_cast<std::size_t>(take);
      st.literal_left -= take;
      if (st.literal_left > 0) return r;
      st.line_start = st.pos;
      // What follows a literal continues the same response, so even text that looks like the
      // tagged completion does not count at this place.
      st.at_response_start = false;
      continue;
    }
    // Goes back one byte because the last call may have ended between CR and LF: if the data ended
    // with a CR at index 9, pos is 10 and the search resumes at 9. It never goes back beyond the
    // current line.
    std::size_t from = st.pos > st.line_start ? st.pos - 1 : st.line_start;
    std::size_t cr = find_crlf(data, from);
    if (cr == std::string_view::npos) {
      if (data.size() > cap) r.status = ImapScanStatus::kTooLarge;
      // The bytes so far hold no line end, so the next call searches just the new ones; line_start
      // stays, as the whole line is needed to judge it.
      st.pos = data.size();
      return r;
    }
    std::string_view seg = data.substr(st.line_start, cr - st.line_start);
    std::size_t next = cr + 2;
    std::uint64_t n = 0;
    bool bad = false;
    if (imap_literal_at_end(seg, n, bad)) {
      if (bad) {
        r.status = ImapScanStatus::kBadLiteral;
        return r;
      }
      // An oversized literal is refused as soon as it is announced, before its bytes are received.
      // Testing next first keeps cap - next from wrapping. With cap 1000 and next 40, a literal of
      // 960 passes and one of 961 does not.
      if (next > cap || n > cap - next) {
        r.status = ImapScanStatus::kTooLarge;
        return r;
      }
      st.literal_left = n;
      st.pos = st.line_start = next;
      st.at_response_start = false;
      continue;
    }
    // Tested before the cap below, so the completion line itself may reach past the cap and still
    // end the reply.
    if (st.at_response_start && is_tagged(seg, tag)) {
      std::string_view status = seg.substr(tag.size() + 1);
      r.status = ImapScanStatus::kComplete;
      r.end = next;
      r.tagged = true;
      // NO and BAD also complete the reply; they differ in ok being false.
      r.ok = starts_with_icase(status, "OK ") || equals_icase(status, "OK");
      return r;
    }
    if (next > cap) {
      r.status = ImapScanStatus::kTooLarge;
      return r;
    }
    // The state is not moved past the response here, so the next scan needs a fresh state over the
    // data that starts at r.end.
    if (one_response) {
      r.status = ImapScanStatus::kComplete;
      r.end = next;
      return r;
    }
    st.pos = st.line_start = next;
    st.at_response_start = true;
  }
}

}  // namespace

ImapScanResult imap_scan_reply(std::string_view data, std::string_view tag, ImapScanState &st,
                               std::uint64_t cap) {
  return scan(data, tag, st, cap, false);
}

ImapScanResult imap_scan_response(std::string_view data, std::string_view tag,
                                  ImapScanState &st, std::uint64_t cap) {
  return scan(data, tag, st, cap, true);
}

ResultCode get_untagged_responses(std::string_view reply, std::string_view tag,
                                  std::vector<std::string> &out) {
  // A reply that consists of the completion line alone has no untagged part and gives kStepFailed,
  // with no entry on the error stack.
  if (reply.empty() || reply[0] != '*') return kStepFailed;
  std::size_t resp_start = 0, pos = 0;
  bool at_start = true;
  while (pos < reply.size()) {
    if (at_start && pos > 0) {
      std::string_view rest = reply.substr(pos);
      // A new response starts at "*" or at the tag. A line that starts otherwise stays part of the
      // response before it.
      if (rest[0] == '*' || is_tagged(rest, tag)) {
        // pos stands right after a CRLF here, so the 2 taken off are that line end.
        out.emplace_back(reply.substr(resp_start, pos - 2 - resp_start));
        if (rest[0] != '*') return 0;
        resp_start = pos;
      }
    }
    std::size_t cr = find_crlf(reply, pos);
    if (cr == std::string_view::npos) break;
    std::uint64_t n = 0;
    bool bad = false;
    // A malformed size is treated as ordinary text, and the line simply ends at its CRLF.
    if (imap_literal_at_end(reply.substr(pos, cr - pos), n, bad) && !bad) {
      std::uint64_t left = reply.size() - (cr + 2);
      // The jump is held to the end of the reply, so a literal announced as longer than the data
      // cannot move pos outside it.
      pos = cr + 2 + static_cast<std::size_t>(n < left ? n : left);
      at_start = false;
      continue;
    }
    pos = cr + 2;
    at_start = true;
  }
  // Reached when no completion line was found: whatever began at the last "*" becomes the final
  // response.
  std::string_view last = reply.substr(resp_start);
  if (last.size() >= 2 && last.substr(last.size() - 2) == "\r\n" && pos >= reply.size())
    last.remove_suffix(2);
  out.emplace_back(last);
  return 0;
}

// Splits the part of a LIST response after "* list " into attributes, delimiter and name. For
// (\Marked) "/" "My Box" they are \Marked, / and My Box. The attributes may be missing, the
// delimiter may not. The entry is emptied first, so a failure can leave it partly filled.
ResultCode ParseTriple(std::string_view line, ImapListEntry &entry) {
  std::size_t pos = 0;
  entry = ImapListEntry();
  if (!line.empty() && line[0] == '(') {
    std::size_t close = line.find(')');
    if (close == std::string_view::npos)
      return parse_fail("Can't get attributes: no closing parenthesis");
    entry.attributes.assign(line.substr(1, close - 1));
    // Steps over the closing parenthesis and the space behind it.
    pos = close + 2;
  }
  if (pos >= line.size()) return parse_fail("Can't find a delimiter");
  if (line[pos] == '"') {
    if (!read_quoted(line, pos, entry.delimiter))
      return parse_fail("Can't get delimiter: no closing double quote");
    pos += 1;  // the space before the name
  } else {
    std::size_t sp = line.find(' ', pos);
    if (sp == std::string_view::npos) return parse_fail("Can't find a delimiter");
    std::string_view d = line.substr(pos, sp - pos);
    // Without quotes just NIL is accepted, in any case, and it is stored in capitals so that
    // callers have one spelling to compare with.
    if (!equals_icase(d, "NIL")) return parse_fail("Can't get delimiter: no opening double quote");
    entry.delimiter = "NIL";
    pos = sp + 1;
  }
  // A line that ends after the delimiter is accepted and gives an empty name.
  if (pos >= line.size()) return 0;
  if (line[pos] == '{') {
    std::string_view bytes;
    int st = read_literal(line, pos, bytes);
    if (st == 1) return parse_fail("Can't get literal size: no closing brace");
    if (st == 2) return parse_fail("Can't get mailbox name: literal is cut short");
    entry.name.assign(bytes);
  } else if (line[pos] == '"') {
    if (!read_quoted(line, pos, entry.name))
      return parse_fail("Can't get mailbox name: no closing double quote");
  } else {
    entry.name.assign(line.substr(pos));
  }
  return 0;
}

// Other untagged responses are skipped. The first malformed LIST line ends the work with its
// error, and the entries read before it remain in out.
ResultCode parse_list_responses(const std::vector<std::string> &untagged,
                                std::vector<ImapListEntry> &out) {
  for (const std::string &r : untagged) {
    if (!starts_with_icase(r, "* list ")) continue;
    ImapListEntry e;
    ResultCode rc = ParseTriple(std::string_view(r).substr(7), e);
    if (rc != 0) {
      ZMSTACK_Write(ZMSTACK_LOG, kStepFailed, rc, "ParseTriple", "parse_list_responses");
      return rc;
    }
    out.push_back(std::move(e));
  }
  return 0;
}

// Returns the number from the first "* 23 EXISTS" line. 0xFFFFFFFF says that there was none, so
// the largest count accepted is 0xFFFFFFFE.
std::uint32_t get_exists(const std::vector<std::string> &untagged) {
  for (const std::string &r : untagged) {
    std::string_view s(r);
    if (!starts_with_icase(s, "* ")) continue;
    std::size_t i = 2;
    std::uint64_t n = 0;
    std::size_t digits = 0;
    // The loop stops once n has passed 32 bits, long before the 64-bit value could overflow.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n <= 0xFFFFFFFFull) {
      n = n * 10 + static_cast<std::uint64_t>(s[i++] - '0');
      ++digits;
    }
    if (digits == 0 || n > 0xFFFFFFFEull || i >= s.size() || s[i] != ' ') continue;
    std::string_view word = s.substr(i + 1);
    if (starts_with_icase(word, "EXISTS") && (word.size() == 6 || word[6] == ' '))
      return static_cast<std::uint32_t>(n);
  }
  return 0xFFFFFFFFu;
}

// Walks the name and value pairs of a FETCH response until the wanted item turns up. value is not
// touched when the item is absent or the response is malformed before it, so the caller must set
// it beforehand. The message number is not compared with anything.
void parse_fetch_response(std::string_view s, std::string_view item, std::string &value) {
  if (!starts_with_icase(s, "* ")) return;
  std::size_t sp = s.find(' ', 2);
  if (sp == std::string_view::npos) return;
  std::size_t pos = sp + 1;
  if (!starts_with_icase(s.substr(pos), "fetch (")) return;
  pos += 7;
  while (pos < s.size() && s[pos] != ')') {
    // Item name: up to a space, a section "[...]" may hold spaces.
    std::size_t name_start = pos;
    while (pos < s.size() && s[pos] != ' ' && s[pos] != ')') {
      if (s[pos] == '[') {
        std::size_t close = s.find(']', pos);
        if (close == std::string_view::npos) return;
        // Jumps to the closing bracket, so a name like BODY[HEADER.FIELDS (DATE)] stays whole in
        // spite of its space and parentheses.
        pos = close;
      }
      ++pos;
    }
    std::string_view name = s.substr(name_start, pos - name_start);
    if (pos >= s.size() || s[pos] != ' ') return;
    ++pos;
    std::size_t vstart = pos;
    if (equals_icase(name, item)) {
      if (s[pos] == '{') {
        std::string_view bytes;
        int st = read_literal(s, pos, bytes);
        if (st == 1) {
          ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Can't get literal size: no closing brace");
          value.assign(s.substr(vstart));
        } else {
          // When the literal is cut short, the raw text from the brace on is returned instead,
          // size announcement included.
          value.assign(st == 0 ? bytes : s.substr(vstart));
        }
      } else if (s[pos] == '"') {
        std::string q;
        if (read_quoted(s, pos, q)) {
          value = q;
        } else {
          ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Can't get mailbox name: no closing double quote");
          value.assign(s.substr(vstart));
        }
      } else if (s[pos] == '(') {
        if (!skip_value(s, pos)) return;
        // pos is now behind the closing parenthesis, so both parentheses are cut off: the 7
        // characters of (\Seen) give the 5 of \Seen.
        value.assign(s.substr(vstart + 1, pos - vstart - 2));
      } else {
        skip_value(s, pos);
        value.assign(s.substr(vstart, pos - vstart));
      }
      return;
    }
    // Values of other items are skipped as a unit, so words inside their lists, strings or
    // literals are not taken for item names.
    if (!skip_value(s, pos)) return;
    if (pos < s.size() && s[pos] == ' ') ++pos;
  }
}

// Picks the simplest form that can carry the text: atom, then quoted string, then literal. For a
// literal, out receives just the announcement such as {5}, and the caller has to send the text
// itself.
ImapStringForm imap_quote(std::string_view text, bool allow_atom, std::string &out) {
  // Empty text cannot be an atom, because nothing would stand in the command; it becomes a pair of
  // quotes.
  bool atom = allow_atom && !text.empty();
  bool quotable = true;
  for (unsigned char c : text) {
    // A NUL, a line end or a byte of 0x80 and above rules out quotes and leads to a literal.
    if (c == 0 || c >= 0x80 || c == '\r' || c == '\n') quotable = false;
    if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '{' || c == '%' || c == '*' ||
        c == '"' || c == '\\' || c == ']')
      atom = false;
  }
  if (atom) {
    out.assign(text);
    return ImapStringForm::kAtom;
  }
  if (quotable) {
    out.assign(1, '"');
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
    return ImapStringForm::kQuoted;
  }
  // The size counts bytes, not characters: a single é in UTF-8 is announced as {2}.
  out = "{" + std::to_string(text.size()) + "}";
  return ImapStringForm::kLiteral;
}

// A name that already is one complete quoted string goes through unchanged, since quoting it again
// would make the quotes part of the name. If anything follows the closing quote, the whole text is
// quoted as usual.
ImapStringForm imap_mailbox_arg(std::string_view name, std::string &out) {
  if (name.size() >= 2 && name.front() == '"') {
    std::size_t pos = 0;
    std::string tmp;
    if (read_quoted(name, pos, tmp) && pos == name.size()) {
      out.assign(name);
      return ImapStringForm::kQuoted;
    }
  }
  return imap_quote(name, true, out);
}

bool imap_reply_has_capability(std::string_view reply, std::string_view name) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string text = lower(reply), wanted = lower(name);
  // Servers list capabilities in an untagged line or in a bracketed code within another response,
  // so both places are searched, and every occurrence of each.
  for (std::string_view marker : {"* capability ", "[capability "}) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
      std::size_t end = text.find_first_of("]\r\n", at + marker.size());
      std::string_view list = std::string_view(text).substr(
          at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
      while (!list.empty()) {
        const std::size_t space = list.find(' ');
        // Whole words are compared, so a search for IDLE is not satisfied by IDLEX. The last word
        // has no space behind it and is tested before the loop ends.
        if (list.substr(0, space) == wanted) return true;
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
      }
    }
  }
  return false;
}

namespace {

// A non-zero 32-bit number of 1 to 10 digits at text[pos]; pos moves past it.
bool read_nz_number(std::string_view text, std::size_t &pos, std::uint32_t &out) {
  std::uint64_t v = 0;
  const std::size_t start = pos;
  // Reads up to 11 digits, one more than allowed, so that a number that is too long is noticed
  // rather than split; 11 digits still fit 64 bits. pos has moved even when the number is then
  // refused.
  while (pos < text.size() && pos - start < 11 && text[pos] >= '0' && text[pos] <= '9')
    v = v * 10 + static_cast<std::uint64_t>(text[pos++] - '0');
  if (pos == start || pos - start > 10 || v == 0 || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

// Reads the UIDs that the server gave to appended messages. "A1 OK [APPENDUID 38505
// 3955:3957,4000] done" gives validity 38505 and the UIDs 3955, 3956, 3957 and 4000. Both outputs
// are written only after the closing bracket was found, so a failure leaves them as they were.
bool imap_append_uids(std::string_view completion, std::uint32_t &validity,
                      std::vector<std::uint32_t> &uids, std::size_t limit) {
  const std::size_t tag_end = completion.find(' ');
  if (tag_end == std::string_view::npos) return false;
  std::string_view rest = completion.substr(tag_end + 1);
  if (!starts_with_icase(rest, "OK [APPENDUID ")) return false;
  // The length of the prefix just matched, up to and including the space before the validity
  // number.
  std::size_t pos = 14;
  std::uint32_t v = 0;
  if (!read_nz_number(rest, pos, v) || pos >= rest.size() || rest[pos++] != ' ') return false;
  std::vector<std::uint32_t> out;
  for (;;) {
    std::uint32_t first = 0, last = 0;
    if (!read_nz_number(rest, pos, first)) return false;
    last = first;
    if (pos < rest.size() && rest[pos] == ':') {
      ++pos;
      if (!read_nz_number(rest, pos, last)) return false;
      // A range may be given from either end, so 9:7 is read as 7:9.
      if (last < first) std::swap(first, last);
    }
    // Checked before the range is expanded: with a limit of 100, "1:4294967295" is refused without
    // storing a single number. The first comparison also keeps the sum in the second one small.
    if (last - first >= limit || out.size() + (last - first) + 1 > limit) return false;
    // The counter has 64 bits because a 32-bit one would wrap after 4294967295 and never end the
    // loop.
    for (std::uint64_t u = first; u <= last; ++u) out.push_back(static_cast<std::uint32_t>(u));
    if (pos >= rest.size()) return false;
    const char c = rest[pos++];
    if (c == ']') break;
    if (c != ',') return false;
  }
  validity = v;
  uids.swap(out);
  return true;
}

}  // namespace zvcli
