/*
 * Turns the bytes of POP3 answers into numbers, ids and body lengths. The single-line parsers cut
 * the line end, step past the status word, read the numbers and write their outputs only when the
 * line is accepted. Multi-line answers go to pop3_scan_multiline, which is called again with the
 * same state as the buffer grows; the earlier bytes must stay in place because the state holds
 * offsets into them. Once an answer is complete, unstuff_dots shortens its body in place.
 */
#include "pop3_reply_parser.h"

#include <cctype>
#include <cstring>

namespace zvcli {
namespace {

// Decimal number at pos up to a space or the end; false when empty or overflowing max.
bool read_number(std::string_view s, std::size_t &pos, std::uint64_t max, std::uint64_t &out) {
  std::uint64_t n = 0;
  std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    const std::uint64_t d = static_cast<std::uint64_t>(s[pos] - '0');
    // With max 4294967295 and n 429496729, the digit 5 passes because (max - 5) / 10 is 429496729;
    // the digit 6 gives 429496728 and is refused.
    if (n > (max - d) / 10) return false;  // checked before the product can wrap
    n = n * 10 + d;
    ++pos;
  }
  if (pos == start) return false;
  out = n;
  return pos == s.size() || s[pos] == ' ';
}

std::string_view trim_crlf(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Position just after "+OK " (the first space), or npos.
std::size_t after_status(std::string_view s) {
  if (s.empty() || s[0] != '+') return std::string_view::npos;
  std::size_t sp = s.find(' ');
  return sp == std::string_view::npos ? sp : sp + 1;
}

}  // namespace

bool pop3_parse_stat(std::string_view line, std::uint32_t &count, std::uint64_t &size) {
  line = trim_crlf(line);
  std::size_t pos = after_status(line);
  if (pos == std::string_view::npos) return false;
  std::uint64_t c = 0, s = 0;
  // The number must be followed by a space, so a line that ends after the count is refused. "+OK 3
  // 4500 octets" gives 3 and 4500; text after the size is ignored.
  if (!read_number(line, pos, 0xFFFFFFFFull, c) || pos >= line.size()) return false;
  ++pos;
  if (!read_number(line, pos, UINT64_MAX / 10, s)) return false;
  count = static_cast<std::uint32_t>(c);
  size = s;
  return true;
}

bool pop3_parse_list(std::string_view line, std::uint32_t n, std::uint64_t &size) {
  line = trim_crlf(line);
  std::size_t pos = after_status(line);
  if (pos == std::string_view::npos) return false;
  std::uint64_t num = 0, s = 0;
  // Comparing the number with n catches an answer that belongs to another message, which matters
  // when several commands are sent before their answers are read.
  if (!read_number(line, pos, 0xFFFFFFFFull, num) || num != n || pos >= line.size()) return false;
  ++pos;
  if (!read_number(line, pos, UINT64_MAX / 10, s)) return false;
  size = s;
  return true;
}

bool pop3_parse_uidl(std::string_view line, std::uint32_t n, std::string &id) {
  line = trim_crlf(line);
  std::size_t pos = after_status(line);
  if (pos == std::string_view::npos) return false;
  std::uint64_t num = 0;
  if (!read_number(line, pos, 0xFFFFFFFFull, num) || num != n || pos >= line.size()) return false;
  // Everything after the one space is the id, including any further spaces.
  std::string_view rest = line.substr(pos + 1);
  if (rest.empty() || rest.size() > 259) return false;
  id.assign(rest);
  return true;
}

Pop3ScanResult pop3_scan_multiline(std::string_view data, Pop3ScanState &st,
                                   std::size_t line_max, std::uint64_t cap) {
  Pop3ScanResult r;
  // status_end stays 0 until the status line is complete, so this block is repeated on each call
  // until then and skipped afterwards.
  if (st.status_end == 0) {
    std::size_t cr = data.find("\r\n");
    if (cr == std::string_view::npos) {
      if (data.size() >= line_max) r.status = Pop3ScanStatus::kLineTooLong;
      return r;
    }
    if (cr + 2 > line_max) {
      r.status = Pop3ScanStatus::kLineTooLong;
      return r;
    }
    st.status_end = cr + 2;
    st.pos = cr;  // the status line's CRLF may start the terminator of an empty body
    // An answer that does not begin with "+" has no body, so waiting for a terminator would hang;
    // it ends with its status line and ok stays false.
    if (data[0] != '+') {
      r.status = Pop3ScanStatus::kComplete;
      r.end = st.status_end;
      return r;
    }
  }
  // For "+OK\r\n.\r\n" the search starts at 3 and hits there, so end is 8.
  std::size_t hit = data.find("\r\n.\r\n", st.pos);
  if (hit != std::string_view::npos) {
    r.status = Pop3ScanStatus::kComplete;
    r.end = hit + 5;
    r.ok = true;
    return r;
  }
  if (data.size() > cap) {
    r.status = Pop3ScanStatus::kTooLarge;
    return r;
  }
  // The terminator has five bytes, so up to four may already be here. With 100 bytes read the next
  // search starts at 96; pos never moves back.
  st.pos = data.size() >= 4 && data.size() - 4 > st.pos ? data.size() - 4 : st.pos;
  return r;
}

std::size_t unstuff_dots(char *text, std::size_t length) {
  std::size_t in = 0, out = 0;
  while (in < length) {
    // At a line start.
    if (length - in >= 3 && std::memcmp(text + in, ".\r\n", 3) == 0) break;
    // "..a\r\n.\r\n" becomes ".a\r\n" with length 4: the first dot is skipped, four bytes move
    // down, and the lone dot line ends the loop.
    if (text[in] == '.' && in + 1 < length && text[in + 1] == '.') ++in;
    const char *crlf = static_cast<const char *>(memmem(text + in, length - in, "\r\n", 2));
    std::size_t line_end = crlf ? static_cast<std::size_t>(crlf - text) + 2 : length;
    // Source and target can overlap, hence memmove; out never passes in, so unread text is not
    // overwritten. A last line without CRLF is taken up to length.
    std::memmove(text + out, text + in, line_end - in);
    out += line_end - in;
    in = line_end;
  }
  return out;
}

bool pop3_capa_has(std::string_view answer, std::string_view capability) {
  std::size_t pos = answer.find("\r\n");  // past the status line
  while (pos != std::string_view::npos) {
    pos += 2;
    std::size_t end = answer.find("\r\n", pos);
    std::string_view line = answer.substr(pos, end == std::string_view::npos ? end : end - pos);
    // Only the first word is compared, and with equal length, so "SASL PLAIN" matches "SASL" but
    // "STLSX" does not match "STLS".
    std::string_view word = line.substr(0, line.find(' '));
    if (word.size() == capability.size()) {
      bool same = true;
      for (std::size_t i = 0; i < word.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(word[i])) ==
               std::tolower(static_cast<unsigned char>(capability[i]));
      if (same) return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace zvcli
