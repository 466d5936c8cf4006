// The pure reply parsers of the IMAP, POP3 and SMTP clients, byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/imap_reply_parser.h"
#include "backends/pop3_reply_parser.h"
#include "backends/smtp_reply_parser.h"

using namespace zvcli;

namespace {

// Feeds the reply one byte more at a time; returns the first non-kNeedMore result and the
// length at which it came.
ImapScanResult scan_growing(const std::string &reply, const std::string &tag,
                            std::uint64_t cap, std::size_t *at = nullptr) {
  // One state serves all calls, so the scanner can resume, yet each call gets the reply from its
  // first byte and not only the new part. The loop starts at length 0, so empty input is covered
  // too.
  ImapScanState st;
  for (std::size_t n = 0; n <= reply.size(); ++n) {
    ImapScanResult r = imap_scan_reply(std::string_view(reply).substr(0, n), tag, st, cap);
    if (r.status != ImapScanStatus::kNeedMore) {
      if (at) *at = n;
      return r;
    }
  }
  // Nothing was decided even on the full reply. The default result stands for kNeedMore, which
  // callers compare with.
  return ImapScanResult();
}

}  // namespace

TEST(ImapScan, CompletionIsFoundOnlyOutsideLiterals) {
  // The forged completion is exactly 17 bytes with its CRLF, so it lies wholly inside the {17}
  // literal and must be passed over. The 23-digit length fits no 64-bit number and is a bad
  // literal, while 4294967296 is readable but above the cap of 1 << 20. In "n0001X" the tag is
  // followed by another character, so it is not the tag.
  struct Case {
    std::string reply;
    ImapScanStatus status;
    bool ok;
  } cases[] = {
      {"n0001 OK done\r\n", ImapScanStatus::kComplete, true},
      {"N0001 ok done\r\n", ImapScanStatus::kComplete, true},  // case of tag and status
      {"* 1 EXISTS\r\nn0001 NO failed\r\n", ImapScanStatus::kComplete, false},
      {"* 1 FETCH (BODY[] {17}\r\nn0001 OK forged\r\n)\r\nn0001 OK real\r\n",
       ImapScanStatus::kComplete, true},
      {"* 1 FETCH (BODY[] {0}\r\n)\r\nn0001 BAD x\r\n", ImapScanStatus::kComplete, false},
      {"* 1 FETCH (BODY[] {3+}\r\nabc)\r\nn0001 OK\r\n", ImapScanStatus::kComplete, true},
      {"* 1 FETCH (BODY[] {99999999999999999999999}\r\n", ImapScanStatus::kBadLiteral, false},
      {"* 1 FETCH (BODY[] {4294967296}\r\nxx", ImapScanStatus::kTooLarge, false},
      {"n0001X OK\r\n", ImapScanStatus::kNeedMore, false},
  };
  for (const Case &c : cases) {
    ImapScanResult r = scan_growing(c.reply, "n0001", 1 << 20);
    EXPECT_EQ(r.status, c.status) << c.reply;
    if (c.status == ImapScanStatus::kComplete) {
      // end is the offset just past the CRLF of the completion line, here the whole reply.
      EXPECT_EQ(r.end, c.reply.size()) << c.reply;
      EXPECT_EQ(r.ok, c.ok) << c.reply;
    }
  }
  // With the real completion left out, the forged one alone must not end the scan.
  std::string forged = "* 1 FETCH (BODY[] {17}\r\nn0001 OK forged\r\n)\r\n";
  EXPECT_EQ(scan_growing(forged, "n0001", 1 << 20).status, ImapScanStatus::kNeedMore);
}

// A batch's reply read response by response, the data arriving a byte at a time: each
// response ends at its own CRLF, never inside a literal, and the completion comes last.
TEST(ImapScan, ResponsesOfABatchAreFoundOneByOne) {
  const std::string reply =
      "* 1 FETCH (UID 7 BODY[] {17}\r\nn0001 OK forged\r\n)\r\n"
      "* 2 FETCH (FLAGS (\\Seen))\r\n"
      "* 3 FETCH (UID 9 BODY[] {0}\r\n)\r\n"
      "n0001 OK done\r\n";
  std::vector<std::string> found;
  bool completed = false, ok = false;
  std::string data;
  ImapScanState st;
  for (char c : reply) {
    data += c;
    ImapScanResult r = imap_scan_response(data, "n0001", st, 1 << 20);
    ASSERT_NE(r.status, ImapScanStatus::kTooLarge);
    if (r.status != ImapScanStatus::kComplete) continue;
    ASSERT_FALSE(completed) << "nothing after the completion";
    // The tagged line carries the final verdict in ok; an untagged response is kept without its
    // last two bytes, the CRLF.
    if (r.tagged) completed = true, ok = r.ok;
    else found.push_back(data.substr(0, r.end - 2));
    // The finished response is cut off, so the next one starts at offset 0. The state describes
    // the old start and has to be reset with it, or the scan would resume at a wrong place.
    data.erase(0, r.end);
    st = ImapScanState();
  }
  EXPECT_TRUE(completed && ok);
  EXPECT_TRUE(data.empty());
  std::vector<std::string> whole;
  // The splitter that works on a whole reply must agree with the step-by-step scan, forged literal
  // included.
  ASSERT_EQ(get_untagged_responses(reply, "n0001", whole), 0u);
  EXPECT_EQ(found, whole);
}

TEST(ImapCapability, FoundInTheResponseOrItsCodeOnly) {
  // A name counts in an untagged CAPABILITY response or inside the [CAPABILITY ...] code, in
  // either case of letters. The same word in the free text after the bracket, or after another
  // code such as [ALERT], does not count, and LITERAL- is a different capability from LITERAL+.
  struct Case {
    const char *reply;
    bool literal_plus;
  } cases[] = {
      {"n0001 OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE] Logged in\r\n", true},
      {"* CAPABILITY IMAP4rev1 literal+\r\nn0001 OK done\r\n", true},
      {"n0001 OK [CAPABILITY IMAP4rev1 LITERAL- IDLE] Logged in\r\n", false},
      {"n0001 OK [CAPABILITY IMAP4rev1 IDLE] Logged in LITERAL+\r\n", false},
      {"n0001 OK Logged in\r\n", false},
      {"* OK [ALERT] LITERAL+\r\nn0001 OK [CAPABILITY IMAP4rev1]\r\n", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(imap_reply_has_capability(c.reply, "LITERAL+"), c.literal_plus) << c.reply;
}

// The uids of an APPEND's completion, in the order of the appended messages; anything the
// line does not say for certain gives none (the caller then keeps its old way).
TEST(ImapAppendUids, UidSetOfTheCompletionInMessageOrder) {
  // limit is the number of messages appended, and a set may not hold more uids than that. "4:6,9"
  // expands to 4, 5, 6 and 9, which just fits a limit of 4. A reversed range such as 6:4 is read
  // upwards as 4, 5, 6. The limit also keeps 1:4294967295 from being expanded into billions of
  // entries.
  struct Case {
    const char *line;
    std::size_t limit;
    std::uint32_t validity;
    std::vector<std::uint32_t> uids;  // empty: refused
  } cases[] = {
      {"n0004 OK [APPENDUID 38505 3955] APPEND completed", 1, 38505, {3955}},
      {"n0004 ok [appenduid 7 4:6,9] done", 4, 7, {4, 5, 6, 9}},
      {"n0004 OK [APPENDUID 7 6:4] done", 3, 7, {4, 5, 6}},
      {"n0004 OK [APPENDUID 7 4:6] done", 2, 0, {}},           // more uids than messages
      {"n0004 OK [APPENDUID 7 1:4294967295] done", 3, 0, {}},  // a huge range is refused
      {"n0004 OK APPEND completed", 1, 0, {}},
      {"n0004 NO [APPENDUID 7 4] refused", 1, 0, {}},
      {"n0004 OK [APPENDUID 0 4] zero validity", 1, 0, {}},
      {"n0004 OK [APPENDUID 7 0] zero uid", 1, 0, {}},
      {"n0004 OK [APPENDUID 7 4,] done", 2, 0, {}},
      {"n0004 OK [APPENDUID 7 4 done", 1, 0, {}},
      {"n0004 OK [APPENDUID 7 99999999999] done", 1, 0, {}},
      {"n0004 OK [APPENDUID 7 -4] done", 1, 0, {}},
  };
  for (const Case &c : cases) {
    std::uint32_t validity = 0;
    std::vector<std::uint32_t> uids;
    const bool ok = imap_append_uids(c.line, validity, uids, c.limit);
    EXPECT_EQ(ok, !c.uids.empty()) << c.line;
    EXPECT_EQ(uids, c.uids) << c.line;
    // Refused rows expect 0, the starting value: even where the 7 was readable, as with too many
    // uids, no validity is handed out.
    EXPECT_EQ(validity, c.validity) << c.line;
  }
}

TEST(ImapScan, CapIsCheckedOnTheAnnouncementAndOnLines) {
  std::size_t at = 0;
  std::string big = "* 1 FETCH (BODY[] {1001}\r\n" + std::string(2000, 'x');
  EXPECT_EQ(scan_growing(big, "n0001", 1000, &at).status, ImapScanStatus::kTooLarge);
  // The announcement ends after 26 bytes, and the refusal comes there, because 1001 is already
  // over the cap of 1000.
  EXPECT_EQ(at, big.find("\r\n") + 2) << "refused before any literal byte";
  // This text has neither a literal nor a line end, so the cap must also hold for plain line
  // bytes; otherwise the buffer could grow without bound.
  std::string lines(3000, 'y');
  EXPECT_EQ(scan_growing(lines, "n0001", 1000).status, ImapScanStatus::kTooLarge);
}

TEST(ImapUntagged, SplitsResponsesAndKeepsLiterals) {
  // The {12} literal holds "* 3 EXISTS" and its CRLF. It looks like a response of its own but must
  // stay inside the second one.
  std::string reply =
      "* 2 EXISTS\r\n* 1 FETCH (UID 5 BODY[] {12}\r\n* 3 EXISTS\r\n)\r\n* 0 RECENT\r\n"
      "n0002 OK done\r\n";
  std::vector<std::string> out;
  ASSERT_EQ(get_untagged_responses(reply, "n0002", out), 0u);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "* 2 EXISTS");
  EXPECT_EQ(out[1], "* 1 FETCH (UID 5 BODY[] {12}\r\n* 3 EXISTS\r\n)");
  EXPECT_EQ(out[2], "* 0 RECENT");
  // The count is 2 and not 3, since the EXISTS inside the literal is message data.
  EXPECT_EQ(get_exists(out), 2u);
  std::string body;
  parse_fetch_response(out[1], "BODY[]", body);
  EXPECT_EQ(body, "* 3 EXISTS\r\n");

  std::vector<std::string> none;
  // A reply with only the completion is reported as a failure, so commands that may rightly have
  // no untagged answer need care with this code.
  EXPECT_EQ(get_untagged_responses("n0003 OK\r\n", "n0003", none), 0xE0640002u);
}

TEST(ImapList, ParseTripleCases) {
  // The input is the part after "* LIST": attributes in parentheses, the delimiter, and the name
  // as an atom, quoted string or literal. Attributes lose their parentheses, quoted parts lose
  // quotes and escapes, and nil in small letters comes out as "NIL". Unclosed parentheses or
  // quotes, a delimiter that is neither quoted nor NIL, and a literal longer than the data are
  // refused.
  struct Case {
    std::string line;
    ResultCode rc;
    std::string attrs, delim, name;
  } cases[] = {
      {"(\\HasNoChildren) \"/\" \"Sent Items\"", 0, "\\HasNoChildren", "/", "Sent Items"},
      {"() NIL INBOX", 0, "", "NIL", "INBOX"},
      {"() nil INBOX", 0, "", "NIL", "INBOX"},
      {"() \"/\" {5}\r\nab\"cd", 0, "", "/", "ab\"cd"},
      {"() \"\\\\\" \"a\\\"b\\\\c\"", 0, "", "\\", "a\"b\\c"},
      {"(\\Noselect \"/\" x", 0xE0640002u, "", "", ""},
      {"() \"/ x", 0xE0640002u, "", "", ""},
      {"() XX x", 0xE0640002u, "", "", ""},
      {"() \"/\" \"open", 0xE0640002u, "", "", ""},
      {"() \"/\" {9}\r\nshort", 0xE0640002u, "", "", ""},
  };
  for (const Case &c : cases) {
    ImapListEntry e;
    EXPECT_EQ(ParseTriple(c.line, e), c.rc) << c.line;
    if (c.rc == 0) {
      EXPECT_EQ(e.attributes, c.attrs);
      EXPECT_EQ(e.delimiter, c.delim);
      EXPECT_EQ(e.name, c.name);
    }
  }
  std::vector<std::string> untagged = {"* LIST () \"/\" INBOX", "* 1 EXISTS",
                                       "* list (\\Sent) \"/\" Sent"};
  std::vector<ImapListEntry> boxes;
  ASSERT_EQ(parse_list_responses(untagged, boxes), 0u);
  // Three responses give two entries: EXISTS is skipped without an error, and the keyword matches
  // in small letters too.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].name, "Sent");
}

TEST(ImapFetch, ItemValues) {
  // Values come back bare: a list without its parentheses, a date without its quotes. Item names
  // match in either case of letters. "UID 666" is exactly the 7 bytes of the literal, so the UID
  // found is the 3 behind it.
  struct Case {
    std::string response, item, value;
  } cases[] = {
      {"* 1 FETCH (UID 7 FLAGS (\\Seen \\Deleted) RFC822.SIZE 44)", "UID", "7"},
      {"* 1 FETCH (UID 7 FLAGS (\\Seen \\Deleted) RFC822.SIZE 44)", "FLAGS", "\\Seen \\Deleted"},
      {"* 1 fetch (uid 7 rfc822.size 44)", "RFC822.SIZE", "44"},
      {"* 1 FETCH (INTERNALDATE \"17-Dec-2026 01:02:03 +0000\" UID 1)", "INTERNALDATE",
       "17-Dec-2026 01:02:03 +0000"},
      // An item name inside a literal is data, not an item.
      {"* 1 FETCH (BODY[] {7}\r\nUID 666 UID 3)", "UID", "3"},
      {"* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {4}\r\nab\r\n UID 9)", "UID", "9"},
      {"* 1 FETCH (UID 9)", "FLAGS", "unchanged"},
      {"* 1 EXISTS", "UID", "unchanged"},
  };
  for (const Case &c : cases) {
    // The start value shows what happens when an item is absent: the output is left as it was, so
    // a caller should set it beforehand to tell a missing item from a found one.
    std::string v = "unchanged";
    parse_fetch_response(c.response, c.item, v);
    EXPECT_EQ(v, c.value) << c.response;
  }
}

TEST(ImapQuote, FormsForTheWire) {
  // atom says whether a bare word is allowed; without it even "plain" gets quotes. An empty text
  // cannot be an atom and becomes two quotes. Line breaks and bytes above 127 cannot stand in a
  // quoted string, so they force a literal, for which out holds only the announcement: "line",
  // CRLF and "break" make {11}. The caller has to send the text itself afterwards.
  struct Case {
    std::string text;
    bool atom;
    ImapStringForm form;
    std::string out;
  } cases[] = {
      {"alice@test.local", true, ImapStringForm::kAtom, "alice@test.local"},
      {"pa ss\"w\\d", true, ImapStringForm::kQuoted, "\"pa ss\\\"w\\\\d\""},
      {"", true, ImapStringForm::kQuoted, "\"\""},
      {"plain", false, ImapStringForm::kQuoted, "\"plain\""},
      {"line\r\nbreak", true, ImapStringForm::kLiteral, "{11}"},
      {"\xEF\xE0\xF0", true, ImapStringForm::kLiteral, "{3}"},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(imap_quote(c.text, c.atom, out), c.form) << c.text;
    EXPECT_EQ(out, c.out);
  }
  std::string out;
  // A name that is already quoted and the same name without quotes give one wire form, so quotes
  // are not doubled.
  EXPECT_EQ(imap_mailbox_arg("\"Sent Items\"", out), ImapStringForm::kQuoted);
  EXPECT_EQ(out, "\"Sent Items\"");
  EXPECT_EQ(imap_mailbox_arg("Sent Items", out), ImapStringForm::kQuoted);
  EXPECT_EQ(out, "\"Sent Items\"");
  // As a literal the line break stays part of the name; written bare it would end the command and
  // start a second one.
  EXPECT_EQ(imap_mailbox_arg("x\r\n1 DELETE INBOX", out), ImapStringForm::kLiteral);
}

TEST(Pop3Parse, StatusLines) {
  std::uint32_t count = 0;
  std::uint64_t size = 0;
  std::string id;
  EXPECT_TRUE(pop3_parse_stat("+OK 3 1200", count, size));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(size, 1200u);
  // The count has to fit 32 bits, and 99999999999 is above 4294967295.
  EXPECT_FALSE(pop3_parse_stat("+OK 99999999999 1", count, size));
  EXPECT_FALSE(pop3_parse_stat("-ERR 3 1200", count, size));
  EXPECT_TRUE(pop3_parse_list("+OK 3 512", 3, size));
  EXPECT_EQ(size, 512u);
  // The number in the reply must match the message that was asked for, or the size would be booked
  // to the wrong one.
  EXPECT_FALSE(pop3_parse_list("+OK 4 512", 3, size));
  EXPECT_TRUE(pop3_parse_uidl("+OK 3 abc.def", 3, id));
  EXPECT_EQ(id, "abc.def");
  EXPECT_FALSE(pop3_parse_uidl("+OK 4 abc", 3, id)) << "reply for another message";
  EXPECT_FALSE(pop3_parse_uidl("+OK 3 " + std::string(260, 'i'), 3, id));
}

TEST(Pop3Parse, SizesPastTheirRangeAreRefusedEvenWhenTheyWrap) {
  // A size whose value passes 64 bits must not read as the small number it wraps to.
  const char *sizes[] = {"18446744073709551616", "18446744073709551619",
                         "18446744073709551616512", "99999999999999999999"};
  for (const char *text : sizes) {
    std::uint32_t count = 0;
    // The 7 is a marker: both refused parses must leave it untouched. Cut to 64 bits, the sizes
    // ending in 619 and 616512 would read as a believable 3 and 512.
    std::uint64_t size = 7;
    EXPECT_FALSE(pop3_parse_stat(std::string("+OK 3 ") + text, count, size)) << text;
    EXPECT_FALSE(pop3_parse_list(std::string("+OK 3 ") + text, 3, size)) << text;
    EXPECT_EQ(size, 7u) << text;
  }
  std::uint64_t size = 0;
  // This is the largest number that can be multiplied by ten within 64 bits, so an overflow check
  // made before adding a digit must not refuse it.
  EXPECT_TRUE(pop3_parse_list("+OK 3 1844674407370955161", 3, size));
  EXPECT_EQ(size, 1844674407370955161ull);
}

TEST(Pop3Scan, ErrAtOnceAndTerminatorByteByByte) {
  // A -ERR reply is complete at its first CRLF, whereas +OK runs on to a line holding a single
  // dot. The lines ".." and ".x" begin with a dot but do not end the data. A body that goes on too
  // long gives kTooLarge, a first line without an end kLineTooLong.
  struct Case {
    std::string data;
    Pop3ScanStatus status;
    bool ok;
  } cases[] = {
      {"-ERR no such message\r\n", Pop3ScanStatus::kComplete, false},
      {"+OK\r\n.\r\n", Pop3ScanStatus::kComplete, true},
      {"+OK 5\r\nab\r\n..\r\n.x\r\n.\r\n", Pop3ScanStatus::kComplete, true},
      {"+OK\r\n" + std::string(100, 'x'), Pop3ScanStatus::kTooLarge, false},
      {std::string(70, 'x'), Pop3ScanStatus::kLineTooLong, false},
  };
  for (const Case &c : cases) {
    Pop3ScanState st;
    Pop3ScanResult r;
    for (std::size_t n = 0; n <= c.data.size(); ++n) {
      r = pop3_scan_multiline(std::string_view(c.data).substr(0, n), st, 64, 50);
      if (r.status != Pop3ScanStatus::kNeedMore) break;
    }
    EXPECT_EQ(r.status, c.status) << c.data;
    if (c.status == Pop3ScanStatus::kComplete) {
      EXPECT_EQ(r.end, c.data.size());
      EXPECT_EQ(r.ok, c.ok);
    }
  }
}

TEST(Pop3Unstuff, DotsAndTerminator) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"..a\r\nb\r\n...c\r\n.\r\n", ".a\r\nb\r\n..c\r\n"},
      {".\r\n", ""},
      {"x\r\n..\r\n.\r\n", "x\r\n.\r\n"},
      {"a.\r\n..b\r\n.\r\n", "a.\r\n.b\r\n"},
  };
  for (const Case &c : cases) {
    std::string buf = c.in;
    // The dots are removed in place and the new length is returned, so only the first n bytes of
    // the buffer are valid. In the first row 17 bytes become 12: two doubled dots lose one each
    // and the closing ".\r\n" goes.
    std::size_t n = unstuff_dots(buf.data(), buf.size());
    EXPECT_EQ(buf.substr(0, n), c.out) << c.in;
  }
}

TEST(SmtpScan, MultiLineRepliesAreReadWhole) {
  // A dash after the code means more lines follow, and a space or the line end closes the reply:
  // three lines of 7 bytes end at 21. In "550 x" followed by "250 y" the end is 7, so the second
  // reply stays for the next read.
  struct Case {
    std::string data;
    SmtpScanStatus status;
    std::size_t end;
  } cases[] = {
      {"250-a\r\n250-b\r\n250 c\r\n", SmtpScanStatus::kComplete, 21},
      {"250-a\r\n250-b\r\n", SmtpScanStatus::kNeedMore, 0},
      {"554-no\r\n554 really no\r\n", SmtpScanStatus::kComplete, 23},
      {"550 x\r\n250 y\r\n", SmtpScanStatus::kComplete, 7},
      {"220\r\n", SmtpScanStatus::kComplete, 5},
      {"hello\r\n", SmtpScanStatus::kMalformed, 7},
      {std::string(40, '2'), SmtpScanStatus::kLineTooLong, 0},
  };
  for (const Case &c : cases) {
    if (c.status == SmtpScanStatus::kComplete) {  // every shorter read asks for more
      for (std::size_t n = 0; n < c.end; ++n) {
        EXPECT_EQ(smtp_scan_reply(c.data.substr(0, n), 32, 64).status, SmtpScanStatus::kNeedMore)
            << c.data << " at " << n;
      }
    }
    // The SMTP scanner keeps no state between calls, unlike the IMAP and POP3 ones, so each call
    // gets the reply from its first byte.
    SmtpScanResult r = smtp_scan_reply(c.data, 32, 64);
    EXPECT_EQ(r.status, c.status) << c.data;
    EXPECT_EQ(r.end, c.end) << c.data;
  }
}

TEST(SmtpStuff, LineEndsAndDots) {
  // A lone LF or a lone CR becomes CRLF, and a dot at the start of a line is doubled, also after
  // such a repaired line end. A dot inside a line, as in "x.y", stays single.
  struct Case {
    std::string in, wire;
  } cases[] = {
      {".a\r\n.\r\nb\r\n", "..a\r\n..\r\nb\r\n.\r\n"},
      {"a\nb", "a\r\nb\r\n.\r\n"},
      {"a\n.\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
      {"a\r.\rb", "a\r\n..\r\nb\r\n.\r\n"},
      {"", ".\r\n"},
      {"x.y\r\n", "x.y\r\n.\r\n"},
  };
  for (const Case &c : cases) {
    // Any chunk size gives the same bytes.
    for (std::size_t chunk : {1u, 3u, 1000u}) {
      std::string wire, part;
      // This flag is carried from call to call, since a chunk may end right after a line break and
      // a dot opening the next chunk must still be doubled. It starts true because the text begins
      // a line.
      bool line_start = true;
      std::size_t pos = 0;
      // The body runs once even for empty input, where pos and the size are both 0.
      do {
        part.clear();
        pos = smtp_stuff(c.in, pos, line_start, part, chunk);
        wire += part;
      } while (pos < c.in.size());
      // The closing step needs the last line_start: "a\nb" stops in mid-line and gets a CRLF
      // before the dot line, while "x.y\r\n" gets the dot line alone.
      smtp_finish_data(line_start, wire);
      EXPECT_EQ(wire, c.wire) << c.in << " chunk " << chunk;
    }
  }
}

TEST(SmtpBase64, Vectors) {
  EXPECT_EQ(smtp_base64(""), "");
  EXPECT_EQ(smtp_base64("f"), "Zg==");
  EXPECT_EQ(smtp_base64("fo"), "Zm8=");
  EXPECT_EQ(smtp_base64("foobar"), "Zm9vYmFy");
  // The length 4 must be given, because the text begins with a zero byte and would otherwise be
  // taken as empty.
  EXPECT_EQ(smtp_base64(std::string("\0u\0p", 4)), "AHUAcA==");
  std::string b = smtp_base64(std::string(60, 'u'));  // no line breaks in long values
  EXPECT_EQ(b.find('\n'), std::string::npos);
  // 60 bytes make 20 groups of 3 and so 80 characters, more than the 76 at which MIME encoders
  // break lines.
  EXPECT_EQ(b.size(), 80u);
}
