// The local SMTP server's parsers: command lines, addresses and the DATA text. They take
// bytes and give results; none of them reads a socket, writes a file or takes a lock, so
// they can be fed one byte at a time and fuzzed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Result codes of the local SMTP server (facility 115).
constexpr uint32_t kSmtpOk = 0x20730000u;
constexpr uint32_t kSmtpLineTooLong = 0xE0730002u;   // "Command line is too long"
constexpr uint32_t kSmtpNoMail = 0xE0730003u;        // "<MAIL> is expected"
constexpr uint32_t kSmtpNoRcpt = 0xE0730004u;        // "<RCPT> is expected"
constexpr uint32_t kSmtpSizeExceeded = 0xE0730005u;  // "Message size exceeded ... %ld Mb"
constexpr uint32_t kSmtpSyntax = 0xE0730006u;        // "Syntax error"
constexpr uint32_t kSmtpTooManyRcpt = 0xE0730008u;   // "Too many recipients"
constexpr uint32_t kSmtpCannotQueue = 0xE0730009u;   // "Can't queue the message"

// Limits on what a client sends.
constexpr size_t kSmtpLineMax = 4095;     // one command line with its CR LF
constexpr size_t kSmtpSenderMax = 1023;   // the whole MAIL argument
constexpr size_t kSmtpAddressMax = 271;   // one address without its brackets

// Command numbers of smtp_parse_command.
enum smtp_command_number : int {
  kSmtpUnknown = 0,
  kSmtpEhlo = 1,
  kSmtpHelo = 2,
  kSmtpMail = 3,
  kSmtpRcpt = 4,
  kSmtpData = 5,
  kSmtpRset = 6,
  kSmtpQuit = 7,
  kSmtpHelp = 8,
  kSmtpNoop = 9,
  kSmtpNoArgument = 10,  // MAIL or RCPT without an argument
  kSmtpBadBytes = 11,    // the line holds a NUL or a CR
};

// The command number of one line (without its CR LF) and its argument: the text from the
// sixth character when the fifth is a blank, else empty. Only the first four characters
// count, in any letter case.
int smtp_parse_command(std::string_view line, std::string_view &argument);

// The address of a MAIL or RCPT argument: between the first "<" and the next ">" (without a
// source route "@relay,@relay:" before the mailbox), or, without "<", the text after the first
// ":" with the blanks around it removed. kSmtpOk, or kSmtpSyntax when there is none, it is
// empty, longer than kSmtpAddressMax or holds a control character, a blank or a byte that is
// not ASCII.
uint32_t smtp_parse_address(std::string_view argument, std::string &address);

// Splits buffered input into command lines. A line ends at LF; a line whose LF does not
// follow a CR is refused whole, and so is a line longer than the limit, whose remaining bytes
// (up to its LF) are dropped as they come.
class smtp_line_reader {
 public:
  enum event { kNeedMore, kLine, kTooLong, kBareLf };
  explicit smtp_line_reader(size_t line_max = kSmtpLineMax) : line_max_(line_max) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next line (without CR LF) when the event is kLine. kTooLong and kBareLf are reported
  // once per refused line.
  event next(std::string &line);
  // Hands over every buffered byte (the start of a DATA text) and empties the buffer.
  std::string take_buffered();
  size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  size_t line_max_;
  bool skipping_ = false;
};

// The DATA text as it comes: finds its end, the line "." alone, and removes the transparency
// dot. Only CR LF "." CR LF ends the text (the first line counts as following a CR LF);
// a CR or an LF that is not part of a CR LF is kept in the text and noted, and is never the
// start of a line. The text given out keeps the CR LF of its last line.
class smtp_data_decoder {
 public:
  // Consumes bytes up to and including the end line; appends the text to out. Returns the
  // count consumed: bytes after the end line are left to the caller.
  size_t consume(std::string_view in, std::string &out);
  bool done() const { return state_ == kDone; }
  // A CR or LF outside a CR LF pair was seen.
  bool bare_line_break() const { return bare_; }
  // Bytes of text given out so far.
  uint64_t size() const { return size_; }

 private:
  enum state { kLineStart, kInLine, kCr, kDot, kDotCr, kDone };
  void in_line(char c, std::string &out);
  void put(std::string &out, char c) {
    out.push_back(c);
    ++size_;
  }

  state state_ = kLineStart;
  bool bare_ = false;
  uint64_t size_ = 0;
};

