/*
 * Works on memory alone: finds where an SMTP reply ends, encodes message text for DATA and writes
 * base64. The scanner keeps no state, so the caller scans again from the start of the reply after
 * each read until the status is no longer kNeedMore. The encoder is called repeatedly with the
 * returned position and the same line_start, and smtp_finish_data then closes the text using that
 * flag.
 */
#include "smtp_reply_parser.h"

namespace zvcli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SmtpScanResult smtp_scan_reply(std::string_view data, std::size_t line_max,
                               std::size_t total_max) {
  SmtpScanResult r;
  std::size_t start = 0;
  for (;;) {
    std::size_t cr = data.find("\r\n", start);
    if (cr == std::string_view::npos) {
      // The limits count the CRLF: with line_max 10, ten bytes without one can no longer become a
      // line that fits.
      if (data.size() - start >= line_max || data.size() >= total_max)
        r.status = SmtpScanStatus::kLineTooLong;
      return r;
    }
    std::string_view line = data.substr(start, cr - start);
    if (line.size() + 2 > line_max || cr + 2 > total_max) {
      r.status = SmtpScanStatus::kLineTooLong;
      return r;
    }
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      r.status = SmtpScanStatus::kMalformed;
      // Set for a malformed line too, so that the caller can take it out of its input.
      r.end = cr + 2;
      return r;
    }
    if (line.size() == 3 || line[3] == ' ') {
      r.status = SmtpScanStatus::kComplete;
      r.end = cr + 2;
      return r;
    }
    start = cr + 2;
  }
}

std::size_t smtp_stuff(std::string_view text, std::size_t pos, bool &line_start,
                       std::string &out, std::size_t max_out) {
  // The limit is tested only between pieces and a line is copied whole, so out can end up longer
  // than max_out.
  while (pos < text.size() && out.size() < max_out) {
    char c = text[pos];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // CRLF is taken as one line end: "a\r\n\nb" becomes "a", CRLF, CRLF, "b".
      pos += (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out.push_back('.');
    // Copy the rest of the line in one piece.
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(pos, end - pos));
    pos = end;
    line_start = false;
  }
  return pos;
}

void smtp_finish_data(bool line_start, std::string &out) {
  if (!line_start) out += "\r\n";
  out += ".\r\n";
}

std::string smtp_base64(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=": "M" (0x4D) has the groups
  // 19 and 16, so "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zvcli
