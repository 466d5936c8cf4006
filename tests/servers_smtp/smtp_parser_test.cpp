/*
 * Checks the text handling of an SMTP session with tables of input and expected result, with no
 * socket involved. Command lines go through a parser that yields a number and an argument, and the
 * argument of MAIL or RCPT goes on to an address parser. The line reader and the message data
 * decoder keep state between calls, so two helpers cut one input into pieces of a given size and
 * collect what comes out. The result must not depend on where the cuts fall, even between a CR and
 * its LF.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/smtp/smtp_command_parser.h"

namespace {

// The verb matches in any mix of case. MAIL and RCPT without an argument give kSmtpNoArgument, not
// kSmtpUnknown, and a lone trailing blank counts as no argument. An unknown verb still hands back
// its argument, as "VRFY a" shows.
TEST(SmtpParseCommand, NumbersAndArguments) {
  struct row {
    const char *line;
    int number;
    const char *argument;
  };
  const row rows[] = {
      {"EHLO client.test", kSmtpEhlo, "client.test"},
      {"helo x", kSmtpHelo, "x"},
      {"MAIL FROM:<a@test>", kSmtpMail, "FROM:<a@test>"},
      {"mAiL FROM:<a@test> SIZE=10", kSmtpMail, "FROM:<a@test> SIZE=10"},
      {"MAILX FROM:<a@test>", kSmtpNoArgument, ""},  // fifth character is no blank
      {"MAIL", kSmtpNoArgument, ""},
      {"MAIL ", kSmtpNoArgument, ""},
      {"RCPT TO:<b@test>", kSmtpRcpt, "TO:<b@test>"},
      {"RCPT", kSmtpNoArgument, ""},
      {"DATA", kSmtpData, ""},
      {"data trailing", kSmtpData, "trailing"},
      {"RSET", kSmtpRset, ""},
      {"QUIT", kSmtpQuit, ""},
      {"HELP", kSmtpHelp, ""},
      {"NOOP", kSmtpNoop, ""},
      {"VRFY a", kSmtpUnknown, "a"},
      {"", kSmtpUnknown, ""},
      {"QU", kSmtpUnknown, ""},
      {"QUI", kSmtpUnknown, ""},
  };
  for (const auto &r : rows) {
    std::string_view arg;
    EXPECT_EQ(smtp_parse_command(r.line, arg), r.number) << r.line;
    EXPECT_EQ(std::string(arg), r.argument) << r.line;
  }
}

TEST(SmtpParseCommand, NulAndCrAreRefused) {
  std::string_view arg;
  // The length 19 is needed: built from the literal alone, the string would stop at the NUL and
  // the parser would never see that byte.
  EXPECT_EQ(smtp_parse_command(std::string("MAIL FROM:<a\0@test>", 19), arg), kSmtpBadBytes);
  EXPECT_EQ(smtp_parse_command("MAIL FROM:<a@test>\rRCPT TO:<x>", arg), kSmtpBadBytes);
  // A LF is refused as well, even at the very end, so the parser must get its line with the line
  // end already removed.
  EXPECT_EQ(smtp_parse_command("NOOP\n", arg), kSmtpBadBytes);
}

TEST(SmtpParseAddress, Forms) {
  struct row {
    const char *argument;
    uint32_t rc;
    const char *address;
  };
  // The limit counts the bare address, without "TO:<" and ">". These strings must outlive the
  // table, which keeps only pointers into them.
  const std::string longest(kSmtpAddressMax, 'a');
  const std::string too_long(kSmtpAddressMax + 1, 'a');
  const std::string with_longest = "TO:<" + longest + ">";
  const std::string with_too_long = "TO:<" + too_long + ">";
  const row rows[] = {
      {"FROM:<alice@test.local>", kSmtpOk, "alice@test.local"},
      {"FROM:<alice@test.local> SIZE=100 BODY=8BITMIME", kSmtpOk, "alice@test.local"},
      {"TO: bob@test.local ", kSmtpOk, "bob@test.local"},
      {"FROM:alice@x", kSmtpOk, "alice@x"},
      {"FROM:<alice@x", kSmtpSyntax, ""},
      {"FROM alice@x", kSmtpSyntax, ""},
      {"FROM:<>", kSmtpSyntax, ""},
      {"TO:", kSmtpSyntax, ""},
      {"TO:<a b@x>", kSmtpSyntax, ""},
      {"TO:<a\tb@x>", kSmtpSyntax, ""},
      // A source route is accepted and dropped: the mailbox after it is the address.
      {"TO:<@relay.example:bob@test.local>", kSmtpOk, "bob@test.local"},
      {"TO:<@a.example,@b.example:bob@test.local>", kSmtpOk, "bob@test.local"},
      {"TO:<@relay.example>", kSmtpSyntax, ""},
      {"TO:<@relay.example:>", kSmtpSyntax, ""},
      // No SMTPUTF8: a byte that is not ASCII, in the local part (quoted or not) or the domain,
      // makes it no address; text outside the brackets is not the address.
      {"TO:<j\xc3\xb6hn@example.org>", kSmtpSyntax, ""},
      {"FROM:<\xc3\xa4@x>", kSmtpSyntax, ""},
      {"TO:<\"j\xc3\xb6hn\"@example.org>", kSmtpSyntax, ""},
      {"TO:<bob@\xe4\xee\xec.example>", kSmtpSyntax, ""},
      {"TO: j\xc3\xb6hn@example.org", kSmtpSyntax, ""},
      {"TO:<\"john\"@example.org>", kSmtpOk, "\"john\"@example.org"},
      {"FROM:<alice@x> X-NAME=\xc3\xa4", kSmtpOk, "alice@x"},
      {with_longest.c_str(), kSmtpOk, longest.c_str()},
      {with_too_long.c_str(), kSmtpSyntax, ""},
  };
  for (const auto &r : rows) {
    // Starts non-empty so that the refused rows prove the parser clears the address instead of
    // leaving an earlier one in place.
    std::string address = "stale";
    EXPECT_EQ(smtp_parse_address(r.argument, address), r.rc) << r.argument;
    EXPECT_EQ(address, r.address) << r.argument;
  }
}

// Runs the reader over input fed in pieces of `piece` bytes; records events and lines.
std::vector<std::string> read_lines(const std::string &input, size_t piece, size_t max) {
  // The piece size must be at least 1, or the loop below never advances.
  smtp_line_reader reader(max);
  std::vector<std::string> out;
  for (size_t i = 0; i < input.size(); i += piece) {
    reader.feed(std::string_view(input).substr(i, piece));
    std::string line;
    // One piece can complete several lines, so the reader is drained until it asks for more before
    // the next piece is fed.
    for (;;) {
      const auto ev = reader.next(line);
      if (ev == smtp_line_reader::kNeedMore) break;
      out.push_back(ev == smtp_line_reader::kLine      ? "L:" + line
                    : ev == smtp_line_reader::kTooLong ? std::string("TOO LONG")
                                                       : std::string("BARE LF"));
    }
  }
  return out;
}

TEST(SmtpLineReader, SameLinesAtEverySplit) {
  const std::string long_line(30, 'x');
  // With a limit of 20, the 30 x's are refused. The bare LF spoils only NOOP: RSET after it is
  // read as a fresh line, and the final CR LF gives an empty line.
  const std::string input = "HELO a\r\nNOOP\nRSET\r\n" + long_line + "\r\nQUIT\r\n\r\n";
  const std::vector<std::string> expected = {"L:HELO a", "BARE LF", "L:RSET", "TOO LONG",
                                             "L:QUIT", "L:"};
  for (size_t piece = 1; piece <= input.size(); ++piece)
    EXPECT_EQ(read_lines(input, piece, 20), expected) << "piece " << piece;
}

TEST(SmtpLineReader, LineAtTheLimitPassesOneMoreDoesNot) {
  // The limit includes the CR LF: kSmtpLineMax - 2 characters plus the two line end bytes fit
  // exactly, and one more character is too long.
  const std::string fits(kSmtpLineMax - 2, 'n');
  const std::string over(kSmtpLineMax - 1, 'n');
  EXPECT_EQ(read_lines(fits + "\r\n", 1000, kSmtpLineMax), std::vector<std::string>{"L:" + fits});
  // The rest of the refused line is dropped, not read as a command.
  EXPECT_EQ(read_lines(over + "\r\nQUIT\r\n", 1000, kSmtpLineMax),
            (std::vector<std::string>{"TOO LONG", "L:QUIT"}));
  // Here the excess spans several 7-byte pieces, so the reader must remember across feeds that it
  // is dropping a line, and must report it only once.
  EXPECT_EQ(read_lines(over + "RCPT TO:<x@y>\r\nQUIT\r\n", 7, kSmtpLineMax),
            (std::vector<std::string>{"TOO LONG", "L:QUIT"}));
}

struct data_case {
  const char *name;
  // A std::string, since one case carries a NUL byte that a C string would cut off.
  std::string input;
  std::string text;      // what is stored
  bool bare;             // a bare CR or LF was seen
  std::string leftover;  // bytes after the end line; "-" when the end is not reached
};

std::vector<data_case> data_cases() {
  const std::string eight_bit = "\xCF\xF0\xE8\xE2\xE5\xF2\r\n";  // "Привет" in windows-1251
  // A dot opening a line after CR LF is dropped and the rest kept, so "..hidden" is stored as
  // ".hidden". Only CR LF, dot, CR LF ends the text, or dot, CR LF at the very start. In "no end
  // yet" the last dot and CR are not in the output, as the next byte still decides what they mean.
  return {
      {"empty", ".\r\n", "", false, ""},
      {"one line keeps its CR LF", "Subject: a\r\n\r\nbody\r\n.\r\n",
       "Subject: a\r\n\r\nbody\r\n", false, ""},
      {"dot stuffed first line", "..hidden\r\n.\r\n", ".hidden\r\n", false, ""},
      {"dot stuffed later line", "a\r\n..\r\n...x\r\n.\r\n", "a\r\n.\r\n..x\r\n", false, ""},
      {"dot line not alone", "a\r\n.x\r\n.\r\n", "a\r\nx\r\n", false, ""},
      {"commands after the end", "a\r\n.\r\nQUIT\r\n", "a\r\n", false, "QUIT\r\n"},
      {"8-bit then dot", eight_bit + ".\r\n", eight_bit, false, ""},
      {"8-bit text ending in dot CR LF is no end", eight_bit + "x.\r\nmore\r\n.\r\n",
       eight_bit + "x.\r\nmore\r\n", false, ""},
      {"bare LF dot does not end", "a\n.\r\nMAIL FROM:<x>\r\n.\r\n",
       "a\n.\r\nMAIL FROM:<x>\r\n", true, ""},
      {"dot bare LF does not end", "a\r\n.\nb\r\n.\r\n", "a\r\n\nb\r\n", true, ""},
      {"bare CR dot does not end", "a\r.\r\nb\r\n.\r\n", "a\r.\r\nb\r\n", true, ""},
      {"no end yet", "a\r\n.\r", "a\r\n", false, "-"},
      {"NUL bytes are text", std::string("a\0b\r\n.\r\n", 8), std::string("a\0b\r\n", 5), false,
       ""},
  };
}

void run_data(const data_case &c, size_t piece) {
  smtp_data_decoder d;
  std::string out, rest;
  for (size_t i = 0; i < c.input.size(); i += piece) {
    const std::string_view chunk = std::string_view(c.input).substr(i, piece);
    // Once the end line is seen the decoder gets no more input. In "commands after the end" with
    // pieces of 4, the second piece is CR LF "QU": two bytes are used, "QU" is left over, and the
    // last piece is added whole.
    if (d.done()) {
      rest.append(chunk);
      continue;
    }
    const size_t used = d.consume(chunk, out);
    if (d.done()) rest.append(chunk.substr(used));
  }
  SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
  EXPECT_EQ(out, c.text);
  // The size counts decoded bytes, without the removed dots: 9 for ".hidden" and its CR LF, though
  // 10 came in.
  EXPECT_EQ(d.size(), c.text.size());
  EXPECT_EQ(d.bare_line_break(), c.bare);
  // The "-" keeps an end not yet reached apart from an end with nothing after it.
  EXPECT_EQ(d.done() ? rest : std::string("-"), c.leftover);
}

TEST(SmtpDataDecoder, SameTextAtEverySplit) {
  for (const auto &c : data_cases())
    for (size_t piece = 1; piece <= c.input.size(); ++piece) run_data(c, piece);
}

}  // namespace
