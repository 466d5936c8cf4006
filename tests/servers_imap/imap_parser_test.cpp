// The command parser: whole commands, every split point, literals, escapes and limits.
#include <gtest/gtest.h>

#include "servers/imap/imap_parser.h"

namespace {

// Feeds wire text to the command parser and checks the status, the decoded arguments and the bytes
// consumed. The parser keeps nothing between calls here: a caller holds the buffer, parses it from
// the start each time, erases the consumed bytes after a complete command and adds more input
// otherwise. A refusal also says how to get past the bad input, and that result seeds the state
// used to drop literal bytes still arriving. Limits are passed per call, so a test can shrink one
// and probe its edge.
imap_parse_result parse(const std::string &text, imap_command &cmd,
                        imap_parse_limits limits = {}) {
  return parse_command(text, limits, cmd);
}

TEST(ImapParser, ArgumentKinds) {
  imap_command cmd;
  const std::string line =
      "a1 LOGIN \"al\\\"ice\\\\\" {3}\r\nx y BODY[HEADER.FIELDS (From To)] (A B)\r\nrest";
  auto r = parse(line, cmd);
  ASSERT_EQ(r.status, imap_parse_status::kComplete);
  // The four bytes of "rest" belong to the next command and must stay in the buffer.
  EXPECT_EQ(r.consumed, line.size() - 4);
  EXPECT_EQ(cmd.tag, "a1");
  EXPECT_EQ(cmd.command, "LOGIN");
  ASSERT_EQ(cmd.argv.size(), 5u);
  EXPECT_EQ(cmd.argv[0].kind, imap_arg::kQuoted);
  EXPECT_EQ(cmd.argv[0].text, "al\"ice\\");
  EXPECT_EQ(cmd.argv[1].kind, imap_arg::kLiteral);
  EXPECT_EQ(cmd.argv[1].text, "x y");
  // Blanks inside the square brackets do not end an argument, while a parenthesised list outside
  // them is split at its blanks, giving "(A" and "B)".
  EXPECT_EQ(cmd.argv[2].text, "BODY[HEADER.FIELDS (From To)]");
  EXPECT_EQ(cmd.argv[3].text, "(A");
  EXPECT_EQ(cmd.argv[4].text, "B)");
}

TEST(ImapParser, EverySplitPointGivesTheSameCommands) {
  const std::string stream =
      "a1 NOOP\r\na2 LOGIN {5}\r\nalice \"pw\"\r\na3 STATUS INBOX (MESSAGES)\r\n";
  // The bound is inclusive, so the last round starts with the whole stream buffered and the first
  // with nothing.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string buffer = stream.substr(0, cut);
    std::vector<std::string> words;
    size_t fed = cut;
    // Cut 0 needs the most rounds: 63 bytes fed, 3 commands completed and a final round that
    // breaks, 67 in all. The guard of 100 only stops a parser that makes no progress.
    for (int guard = 0; guard < 100; ++guard) {
      imap_command cmd;
      auto r = parse(buffer, cmd);
      if (r.status == imap_parse_status::kComplete) {
        words.push_back(cmd.tag + ":" + cmd.command + ":" +
                        (cmd.argv.empty() ? "" : cmd.argv.back().text));
        buffer.erase(0, r.consumed);
        continue;
      }
      // A wait for more input and a wait for a literal are handled alike: the buffer stays whole
      // and is parsed again with one more byte.
      ASSERT_NE(r.status, imap_parse_status::kError) << "cut " << cut;
      if (fed == stream.size()) break;
      buffer += stream[fed++];  // one byte at a time
    }
    EXPECT_EQ(words, (std::vector<std::string>{"a1:NOOP:", "a2:LOGIN:pw",
                                                "a3:STATUS:(MESSAGES)"}))
        << "cut " << cut;
  }
}

TEST(ImapParser, LiteralAsksForContinuation) {
  imap_command cmd;
  auto r = parse("a LOGIN {6}\r\n", cmd);
  ASSERT_EQ(r.status, imap_parse_status::kNeedLiteral);
  EXPECT_EQ(r.literal_index, 0u);
  // The need is counted from the start of the command: 13 bytes of first line with its CRLF, 6 of
  // literal and at least a closing CRLF, 21 in all.
  EXPECT_EQ(r.need, 13u + 6 + 2);
  r = parse("a LOGIN {1}\r\nx {2}\r\n", cmd);
  ASSERT_EQ(r.status, imap_parse_status::kNeedLiteral);
  // The first literal has already arrived, so the request is for the second one.
  EXPECT_EQ(r.literal_index, 1u);
  // An empty literal is asked for too: the client waits before sending the rest.
  r = parse("a APPEND INBOX {0}\r\n", cmd);
  ASSERT_EQ(r.status, imap_parse_status::kNeedLiteral);
  // The index counts literals, not arguments: INBOX comes first, yet this literal is number 0.
  EXPECT_EQ(r.literal_index, 0u);
}

TEST(ImapParser, HostileInputIsRefused) {
  struct Case {
    std::string text, error, tag;
    // True where input belonging to the refused command may still follow: a line without its end
    // yet, or a literal sent without waiting.
    bool skip;
  } cases[] = {
      {"a1 LOGIN {99999999999999999999999}\r\n", "Literal too large", "a1", false},
      {"a1 LOGIN {9000}\r\n", "Literal too large", "a1", false},
      {"a1 LOGIN \"open\r\n", "Unterminated quoted string", "a1", false},
      {"a1 LOGIN \"a\\x\"\r\n", "Invalid escape in quoted string", "a1", false},
      {"a1 LOGIN \"a\"b\r\n", "Arguments are invalid", "a1", false},
      {std::string("a1 LOGIN a\0b c\r\n", 16), "NUL byte in command", "a1", false},
      {"a1 " + std::string(9000, 'x'), "Command line too long", "a1", true},
      {"NOOP\r\n", "Syntax error", "", false},
      {"\r\n", "Syntax error", "", false},
      {"a1 LOGIN {1x}\r\n", "Invalid literal", "a1", false},
      {"a1 LOGIN {5+}\r\nhello\r\n", "Invalid literal", "a1", true},
      {"a1 APPEND INBOX {30000000+}\r\n", "Literal too large", "a1", true},
  };
  for (const auto &c : cases) {
    imap_command cmd;
    auto r = parse(c.text, cmd);
    ASSERT_EQ(r.status, imap_parse_status::kError) << c.text.substr(0, 40);
    EXPECT_EQ(r.error, c.error) << c.text.substr(0, 40);
    // The tag is known only once a command word follows it, so a lone "NOOP" is refused with an
    // empty tag.
    EXPECT_EQ(r.tag, c.tag) << c.text.substr(0, 40);
    EXPECT_EQ(r.skip_line, c.skip) << c.text.substr(0, 40);
    // A refusal must use up input, or a caller erasing the consumed bytes would parse the same
    // ones forever.
    EXPECT_GT(r.consumed, 0u);
  }
}

// The bytes of a refused literal that the client sends without waiting are dropped, never
// parsed: exactly the announced count, then the rest of the line, which may announce another.
TEST(ImapParser, RefusedLiteralBytesAreDropped) {
  imap_parse_limits limits;
  // The limit is inclusive: 100 announced bytes are dropped, 101 close the connection.
  limits.max_skipped_literal = 100;
  struct Case {
    std::string text;
    uint64_t announced;
    bool close;
    std::string left;  // what is parsed after the refused command
  } cases[] = {
      {"a APPEND INBOX {30000000+}\r\nb CREATE x\r\n", 30000000, true, ""},
      {"a CREATE {12+}\r\nb CREATE evil\r\nc NOOP\r\n", 12, false, "c NOOP\r\n"},
      {"a LOGIN {6+}\r\nx\r\ny z {4+}\r\nb X\r\nc NOOP\r\n", 6, false, "c NOOP\r\n"},
      {"a LOGIN {3+}\r\nabc {200+}\r\n", 3, false, ""},
      {"a LOGIN {100+}\r\n" + std::string(100, 'q') + "\r\nc NOOP\r\n", 100, false, "c NOOP\r\n"},
      {"a LOGIN {101+}\r\n", 101, true, ""},
  };
  for (const auto &c : cases) {
    imap_command cmd;
    auto r = parse(c.text, cmd, limits);
    ASSERT_EQ(r.status, imap_parse_status::kError) << c.text.substr(0, 40);
    EXPECT_EQ(r.skip_literal, c.announced) << c.text.substr(0, 40);
    EXPECT_EQ(r.close, c.close) << c.text.substr(0, 40);
    if (r.close) continue;
    // Fed one byte at a time, as a slow client sends it.
    std::string rest = c.text.substr(r.consumed), pending;
    // The state is carried through the calls below, since a literal's bytes and the line after it
    // arrive in pieces. With {6+} the six bytes are "x", CRLF and "y z"; the rest of that line
    // announces 4 more, "b X" and CR, and the leftover LF ends the refused command.
    imap_refused state = imap_refusal(r);
    imap_drop_status st = imap_drop_status::kNeedMore;
    size_t i = 0;
    for (; i < rest.size() && st == imap_drop_status::kNeedMore; ++i) {
      pending += rest[i];
      st = imap_drop_refused(pending, state, limits);
    }
    // Here the excess is announced only after the first literal, so it is the dropping step, not
    // the parser, that asks to close.
    if (c.text.find("{200+}") != std::string::npos) {
      EXPECT_EQ(st, imap_drop_status::kClose);
      continue;
    }
    ASSERT_EQ(st, imap_drop_status::kDone) << c.text.substr(0, 40);
    // After the loop i is one past the last byte fed, so unread input plus whatever is left in
    // pending must be exactly the next command.
    EXPECT_EQ(pending + rest.substr(i), c.left) << c.text.substr(0, 40);
  }
}

TEST(ImapParser, AppendLiteralUsesTheMessageLimit) {
  imap_parse_limits limits;
  limits.max_append_literal = 100000;
  imap_command cmd;
  // 90000 is far above what LOGIN accepts by default, where 9000 is refused already, so passing
  // shows that APPEND has its own limit.
  auto r = parse("a APPEND INBOX {90000}\r\n", cmd, limits);
  EXPECT_EQ(r.status, imap_parse_status::kNeedLiteral);
  r = parse("a APPEND INBOX {100001}\r\n", cmd, limits);
  EXPECT_EQ(r.status, imap_parse_status::kError);
}

TEST(ImapParser, TooManyArguments) {
  imap_parse_limits limits;
  limits.max_args = 3;
  imap_command cmd;
  // Tag and command do not count towards the limit, and exactly max_args arguments still pass.
  EXPECT_EQ(parse("a X 1 2 3\r\n", cmd, limits).status, imap_parse_status::kComplete);
  EXPECT_EQ(parse("a X 1 2 3 4\r\n", cmd, limits).error, "Too many arguments");
}

}  // namespace
