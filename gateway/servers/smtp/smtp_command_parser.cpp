// Pure parsers of the local SMTP server: no I/O here.
#include "servers/smtp/smtp_command_parser.h"

#include <cstring>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct command_word {
  const char *word;
  int number;
};
constexpr command_word kWords[] = {
    {"ehlo", kSmtpEhlo}, {"helo", kSmtpHelo}, {"mail", kSmtpMail},
    {"rcpt", kSmtpRcpt}, {"data", kSmtpData}, {"rset", kSmtpRset},
    {"quit", kSmtpQuit}, {"help", kSmtpHelp}, {"noop", kSmtpNoop},
};

// An 8-bit byte is refused too: the server announces no SMTPUTF8, so an address is ASCII
// (RFC 5321). Taken, it would only fail later, after the client was told the message went.
bool forbidden_in_address(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u >= 0x7F || c == ' ' || c == '<' || c == '>';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

int smtp_parse_command(std::string_view line, std::string_view &argument) {
  argument = {};
  if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos ||
      line.find('\n') != std::string_view::npos)
    return kSmtpBadBytes;
  if (line.size() < 4) return kSmtpUnknown;
  if (line.size() > 5 && line[4] == ' ') argument = line.substr(5);
  char word[5] = {};
  for (int i = 0; i < 4; ++i) word[i] = lower(line[static_cast<size_t>(i)]);
  for (const auto &w : kWords) {
    if (std::memcmp(word, w.word, 4) != 0) continue;
    if ((w.number == kSmtpMail || w.number == kSmtpRcpt) && argument.empty())
      return kSmtpNoArgument;
    return w.number;
  }
  return kSmtpUnknown;
}

uint32_t smtp_parse_address(std::string_view argument, std::string &address) {
  address.clear();
  std::string_view found;
  const size_t open = argument.find('<');
  if (open != std::string_view::npos) {
    const size_t close = argument.find('>', open + 1);
    if (close == std::string_view::npos) return kSmtpSyntax;
    found = argument.substr(open + 1, close - open - 1);
    // A source route ("@relay,@relay:" before the mailbox) is accepted and dropped.
    if (!found.empty() && found.front() == '@') {
      const size_t colon = found.find(':');
      if (colon == std::string_view::npos) return kSmtpSyntax;
      found.remove_prefix(colon + 1);
    }
  } else {
    const size_t colon = argument.find(':');
    if (colon == std::string_view::npos) return kSmtpSyntax;
    found = trim_blanks(argument.substr(colon + 1));
  }
  if (found.empty() || found.size() > kSmtpAddressMax) return kSmtpSyntax;
  for (char c : found)
    if (forbidden_in_address(c)) return kSmtpSyntax;
  address.assign(found);
  return kSmtpOk;
}

smtp_line_reader::event smtp_line_reader::next(std::string &line) {
  line.clear();
  const size_t lf = buffer_.find('\n');
  if (skipping_) {
    if (lf == std::string::npos) {
      buffer_.clear();
      return kNeedMore;
    }
    buffer_.erase(0, lf + 1);
    skipping_ = false;
    return next(line);
  }
  if (lf == std::string::npos) {
    if (buffer_.size() < line_max_) return kNeedMore;
    // A full line's worth without its end: refuse it and drop the rest of it as it comes.
    buffer_.clear();
    skipping_ = true;
    return kTooLong;
  }
  if (lf + 1 > line_max_) {
    buffer_.erase(0, lf + 1);
    return kTooLong;
  }
  const bool crlf = lf > 0 && buffer_[lf - 1] == '\r';
  if (crlf) line.assign(buffer_, 0, lf - 1);
  buffer_.erase(0, lf + 1);
  return crlf ? kLine : kBareLf;
}

std::string smtp_line_reader::take_buffered() {
  std::string out;
  out.swap(buffer_);
  return out;
}

void smtp_data_decoder::in_line(char c, std::string &out) {
  if (c == '\r') {
    state_ = kCr;  // held until the next byte says whether it ends the line
    return;
  }
  if (c == '\n') bare_ = true;  // a bare LF is text, not a line end
  put(out, c);
  state_ = kInLine;
}

size_t smtp_data_decoder::consume(std::string_view in, std::string &out) {
  size_t i = 0;
  while (i < in.size() && state_ != kDone) {
    const char c = in[i++];
    switch (state_) {
      case kLineStart:
        if (c == '.')
          state_ = kDot;
        else
          in_line(c, out);
        break;
      case kInLine:
        in_line(c, out);
        break;
      case kCr:
        if (c == '\n') {
          put(out, '\r');
          put(out, '\n');
          state_ = kLineStart;
        } else {
          bare_ = true;
          put(out, '\r');
          in_line(c, out);
        }
        break;
      case kDot:
        // The transparency dot goes; a line of "." alone is the end once its CR LF comes.
        if (c == '\r')
          state_ = kDotCr;
        else
          in_line(c, out);
        break;
      case kDotCr:
        if (c == '\n') {
          state_ = kDone;
        } else {
          bare_ = true;
          put(out, '\r');
          in_line(c, out);
        }
        break;
      case kDone:
        break;
    }
  }
  return i;
}
