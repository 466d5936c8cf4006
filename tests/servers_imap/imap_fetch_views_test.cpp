// FETCH argument parser and the message views (envelope, body structure, sections).
#include <gtest/gtest.h>

#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_section.h"

namespace {

// Each row goes through parse_fetch_args, which answers with the text of the refusal or an empty
// string. The exact wording is compared, so changing a reply in the parser means changing its row
// here.
TEST(FetchArgs, Replies) {
  struct Case {
    const char *args;
    // True applies the rules for uids instead of sequence numbers. The set "0" shows the
    // difference: it is refused as a sequence set but accepted as a uid set, while "x" is refused
    // for uids too, with a reply of its own.
    bool uid;
    const char *reply;  // "" for accepted
  } cases[] = {
      {"1 FLAGS", false, ""},
      {"1:* (FLAGS UID RFC822.SIZE)", false, ""},
      {"1 (BODY[HEADER.FIELDS (FROM TO)] BODY.PEEK[1.2.MIME]<0.10>)", false, ""},
      {"1 BODY[HEADER.FIELDS (\"Subject\" X-A)]", false, ""},
      {"1 ALL", false, ""},
      {"", false, "BAD Need command argument(s)"},
      {"0 FLAGS", false, "BAD Specify a sequence set"},
      {"0 FLAGS", true, ""},
      {"x FLAGS", true, "BAD Specify an uid set"},
      {"1,,2 FLAGS", false, "BAD Invalid sequence set"},
      {"99999999999 FLAGS", false, "BAD Invalid sequence set"},
      {"1", false, "BAD Specify items to fetch"},
      {"1 ()", false, "BAD Specify items to fetch"},
      {"1 FLAGS UID", false, "BAD Syntax: use parentheses to specify more than one item"},
      {"1 ( FLAGS)", false, "BAD Syntax: space after an opening parenthesis"},
      {"1 (FLAGS ", false, "BAD Matching parenthesis not found"},
      {"1 (FLAGS )", false, "BAD Syntax: space before a closing parenthesis"},
      {"1 (FLAGS) UID", false, "BAD Syntax: extra symbols at the command end"},
      {"1 FOO", false, "BAD Unknown item"},
      {"1 BODY[1", false, "BAD Syntax: no closing square bracket"},
      {"1 BODY[1]<5>", false, "BAD Syntax: period expected"},
      {"1 BODY[1]<x.5>", false, "BAD Syntax: first octet"},
      {"1 BODY[1]<5.3", false, "BAD Syntax: closing angle bracket not found"},
      {"1 BODY[1]<5.-1>", false, "BAD Syntax: number of octets"},
      {"1 BODY[1]<5.99999999999>", false, "BAD Syntax: number of octets"},
      {"1 BODY[1]<5.3>x", false, "BAD Syntax: extra symbols after >"},
      {"1 BODY[1]x", false, "BAD Syntax: extra symbols after ]"},
      {"1 BODY[0]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[4294967296]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[MIME]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[HEADER.FIELDS]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[HEADER (FROM)]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[HEADER.FIELDS (FR:OM)]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[HEADER.FIELDS ()]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[1.]", false, "BAD Syntax: body section is invalid"},
      {"1 BODY[TEXT\x01]", false, "BAD Syntax: body section is invalid"},
  };
  for (const auto &c : cases) {
    // A fresh request per row keeps items left by one parse from reaching the next.
    fetch_request req;
    EXPECT_EQ(parse_fetch_args(c.args, c.uid, req), c.reply) << c.args;
  }
}

// Checks what an accepted command leaves in the request: the order of the items, how a section is
// split up, the partial range, and which items mark a message as seen.
TEST(FetchArgs, ItemsAndSections) {
  fetch_request req;
  ASSERT_EQ(parse_fetch_args("2:3 (FAST BODY.PEEK[2.1.HEADER.FIELDS.NOT (Received)]<10.20> "
                             "RFC822)",
                             false, req),
            "");
  // This must stop the test on failure, because the lines below index items 3 and 4. FAST fills 0
  // to 2, the BODY.PEEK section is 3 and RFC822 is 4.
  ASSERT_EQ(req.items.size(), 5u);  // FAST is three items
  const fetch_item &sec = req.items[3];
  EXPECT_EQ(sec.kind, fetch_item_kind::kSection);
  EXPECT_TRUE(sec.peek);
  EXPECT_FALSE(sec.sets_seen());
  // The leading numbers become the path and the remaining words the section kind, so
  // 2.1.HEADER.FIELDS.NOT gives {2, 1} and kFieldsNot.
  EXPECT_EQ(sec.section.path, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(sec.section.kind, fetch_section_kind::kFieldsNot);
  EXPECT_EQ(sec.section.fields, std::vector<std::string>{"Received"});
  // The section text is kept as the client wrote it, without the square brackets and without the
  // partial range.
  EXPECT_EQ(sec.section.text, "2.1.HEADER.FIELDS.NOT (Received)");
  EXPECT_TRUE(sec.partial);
  EXPECT_EQ(sec.start, 10u);
  EXPECT_EQ(sec.count, 20u);
  EXPECT_TRUE(req.items[4].sets_seen());
  EXPECT_FALSE(req.items[0].needs_text());

  // Seventy items exceed the parser's limit. The last space is overwritten with the closing
  // parenthesis, since a space left before it would be a syntax error of its own.
  std::string many = "1 (";
  for (int i = 0; i < 70; ++i) many += "FLAGS ";
  many.back() = ')';
  EXPECT_EQ(parse_fetch_args(many, false, req), "BAD Too many items to fetch");
}

// Sizes and line counts expected below are derived from this text, so editing it changes them. The
// line break before a delimiter belongs to the delimiter: part 1 is 8 + 2 + 8 = 18 bytes with one
// line break, and part 2 is 16 + 41 + 2 + 8 = 67 bytes with three.
const char kMixed[] =
    "From: Ann <ann@example.org>\r\n"
    "To: list: a@x.org, \"B, Bee\" <b@y.org>;\r\n"
    "Subject: hi\r\n"
    "\tthere\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XX\r\n"
    "Content-ID: <Part1@Host>\r\n"
    "Content-Description: The Text\r\n"
    "\r\n"
    "line one\r\n"
    "line two\r\n"
    "--XX\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: text/html; charset=koi8-r\r\n"
    "\r\n"
    "<p>x</p>\r\n"
    "--XX--\r\n"
    "epilogue\r\n";

// Parses a section specification and extracts it from the message. A false result from
// section_text, meaning that no such section exists, is turned into "NIL" so that both outcomes
// can be compared as strings.
std::string text_of(const view_entity &root, std::string_view whole, const char *section) {
  fetch_section s;
  EXPECT_EQ(parse_fetch_section(section, s), "") << section;
  std::string out;
  return section_text(whole, root, s, out) ? out : "NIL";
}

TEST(FetchViews, Sections) {
  view_entity root;
  view_parse(kMixed, root);
  // The preamble and the epilogue do not count as parts.
  ASSERT_EQ(root.parts.size(), 2u);
  EXPECT_EQ(text_of(root, kMixed, "1"), "line one\r\nline two");
  EXPECT_EQ(text_of(root, kMixed, "1.MIME"),
            "Content-ID: <Part1@Host>\r\nContent-Description: The Text\r\n\r\n");
  // For a message/rfc822 part, HEADER means the header of the enclosed message, not the part's own
  // Content-Type line.
  EXPECT_EQ(text_of(root, kMixed, "2.HEADER"),
            "Subject: inner\r\nContent-Type: text/html; charset=koi8-r\r\n\r\n");
  EXPECT_EQ(text_of(root, kMixed, "2.TEXT"), "<p>x</p>");
  // The enclosed message is not multipart, so its only body is numbered 1 and 2.1 equals 2.TEXT.
  EXPECT_EQ(text_of(root, kMixed, "2.1"), "<p>x</p>");
  EXPECT_EQ(text_of(root, kMixed, "3"), "NIL");
  EXPECT_EQ(text_of(root, kMixed, "1.2"), "NIL");
  // Exact names, whole folded lines; "To" is not picked by "Reply-To".
  EXPECT_EQ(text_of(root, kMixed, "HEADER.FIELDS (SUBJECT REPLY-TO)"),
            "Subject: hi\r\n\tthere\r\n\r\n");
  // With all four fields excluded, just the blank line that ends a header is left. The names match
  // regardless of letter case, and the folded second line of the subject goes with its field.
  EXPECT_EQ(text_of(root, kMixed, "HEADER.FIELDS.NOT (subject to from content-type)"), "\r\n");
  // A message without a Date field still has its header.
  EXPECT_EQ(text_of(root, kMixed, "HEADER").substr(0, 29), "From: Ann <ann@example.org>\r\n");

  // A message without parts still answers to section 1, which is its whole body, and 1.MIME gives
  // the message header. The final line break stays because no delimiter follows to claim it.
  const char single[] = "Subject: s\r\n\r\nbody\r\n";
  view_entity one;
  view_parse(single, one);
  EXPECT_EQ(text_of(one, single, "1"), "body\r\n");
  EXPECT_EQ(text_of(one, single, "2"), "NIL");
  EXPECT_EQ(text_of(one, single, "TEXT"), "body\r\n");
  EXPECT_EQ(text_of(one, single, "1.MIME"), "Subject: s\r\n\r\n");
}

TEST(FetchViews, BodyStructure) {
  view_entity root;
  view_parse(kMixed, root);
  // The flag asks for the extension fields, which show up as the trailing NILs after a text part's
  // line count and after the boundary parameter of the multipart.
  const std::string bs = build_bodystructure(root, true);
  // A part without Content-Type is text/plain us-ascii; its id and description keep case.
  EXPECT_NE(bs.find("(\"TEXT\" \"PLAIN\" (\"charset\" \"us-ascii\") \"<Part1@Host>\" "
                    "\"The Text\" \"7BIT\" 18 1 NIL NIL NIL NIL)"),
            std::string::npos)
      << bs;
  // The enclosed message adds its ten-field envelope, its own body structure and a line count to
  // the size of 67. The HTML body has 8 bytes and 0 lines, since it contains no line break.
  EXPECT_NE(bs.find("\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 67 (NIL \"inner\" NIL NIL NIL "
                    "NIL NIL NIL NIL NIL) (\"TEXT\" \"HTML\" (\"charset\" \"koi8-r\") NIL NIL "
                    "\"7BIT\" 8 0 NIL NIL NIL NIL) 3"),
            std::string::npos)
      << bs;
  EXPECT_NE(bs.find(" \"MIXED\" (\"boundary\" \"XX\") NIL NIL NIL)"), std::string::npos) << bs;
  const std::string body = build_bodystructure(root, false);
  // Without extension data the multipart ends right after its subtype; the expected tail is nine
  // characters long.
  EXPECT_EQ(body.substr(body.size() - 9), " \"MIXED\")") << body;
  EXPECT_NE(body.find("\"7BIT\" 18 1)"), std::string::npos) << body;
  // NumLines counts line breaks, so a last line without one adds nothing.
  EXPECT_EQ(NumLines(""), 0u);
  EXPECT_EQ(NumLines("a\r\nb\r\n"), 2u);
  EXPECT_EQ(NumLines("a\r\nb"), 1u);
}

TEST(FetchViews, EnvelopeAddressesAndQuoting) {
  view_entity root;
  view_parse(kMixed, root);
  // Unfolding drops the line break but not the tab, so the literal announces 2 + 1 + 5 = 8 bytes.
  const std::string env = build_envelope(root);
  // The folded subject keeps its tab, which goes out as a literal.
  EXPECT_EQ(env.substr(0, 19), "(NIL {8}\r\nhi\tthere ") << env;
  // Sender and Reply-To are absent from the message, so the From address is repeated in both
  // places.
  EXPECT_NE(env.find("((\"Ann\" NIL \"ann\" \"example.org\")) ((\"Ann\" NIL \"ann\" "
                     "\"example.org\")) ((\"Ann\" NIL \"ann\" \"example.org\"))"),
            std::string::npos)
      << env;
  // A group is sent as an opening entry holding its name, then its members, then an entry of four
  // NILs. The comma inside the quoted name does not split the address.
  EXPECT_NE(env.find("((NIL NIL \"list\" NIL)(NIL NIL \"a\" \"x.org\")(\"B, Bee\" NIL \"b\" "
                     "\"y.org\")(NIL NIL NIL NIL))"),
            std::string::npos)
      << env;

  // A header value that tries to end the response line is sent as a literal; quotes and
  // backslashes are escaped.
  const char hostile[] = "Subject: x\") BYE\r\n\r\nbody";
  view_entity h;
  view_parse(hostile, h);
  // This value goes out as a quoted string in which the inner quote is escaped, so it cannot end
  // the string early.
  EXPECT_NE(build_envelope(h).find("\"x\\\") BYE\""), std::string::npos);
  const char eight_bit[] = "Subject: \xd0\x9f\xd1\x80\xd0\xb8\r\n\r\n";
  // The entity still holds the previous message, so view_parse has to replace the old subject. The
  // literal counts bytes, not characters: three two-byte characters give 6.
  view_parse(eight_bit, h);
  EXPECT_NE(build_envelope(h).find("{6}\r\n\xd0\x9f\xd1\x80\xd0\xb8"), std::string::npos);
  // Display names go out as written when that is ASCII (encoded words untouched); a raw 8-bit
  // name becomes one encoded word.
  const struct {
    // A header value as it would follow the field name. A comment after a bare address serves as
    // the display name.
    const char *field;
    const char *listed;
  } names[] = {
      {"=?utf-8?B?0J/RgNC40LLQtdGC?= <p@x.ru>",
       "((\"=?utf-8?B?0J/RgNC40LLQtdGC?=\" NIL \"p\" \"x.ru\"))"},
      {"=?ISO-8859-1?Q?Keld_J=F8rn?= <k@dk>, Ann <a@x>",
       "((\"=?ISO-8859-1?Q?Keld_J=F8rn?=\" NIL \"k\" \"dk\")(\"Ann\" NIL \"a\" \"x\"))"},
      {"\"Doe, John \\\"JD\\\"\" <j@x>", "((\"Doe, John \\\"JD\\\"\" NIL \"j\" \"x\"))"},
      {"=?utf-8?Q?Team?=: a@x;",
       "((NIL NIL \"=?utf-8?Q?Team?=\" NIL)(NIL NIL \"a\" \"x\")(NIL NIL NIL NIL))"},
      {"p@x.ru (Pat <Smith>)", "((\"Pat <Smith>\" NIL \"p\" \"x.ru\"))"},
      {"\xcf\xf0\xe8\xe2\xe5\xf2 <p@x.ru>",
       "((\"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=\" NIL \"p\" \"x.ru\"))"},
      // A domain written in its ASCII form goes out so, never decoded.
      {"Ivan <ivan@xn--e1afmkfd.xn--p1ai>",
       "((\"Ivan\" NIL \"ivan\" \"xn--e1afmkfd.xn--p1ai\"))"},
  };
  for (const auto &n : names) EXPECT_EQ(envelope_addresses(n.field), n.listed) << n.field;
}

TEST(FetchViews, ClosedNestedMultipartsParseOnce) {
  // Each level closed by its delimiter: every part is read once, however deep the nesting.
  std::string text, tail;
  // Headers and opening delimiters are appended while closing ones are prepended to the tail, so
  // the innermost level is closed first.
  for (int i = 0; i < 60; ++i) {
    const std::string b = "b" + std::to_string(i);
    text += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    tail = "\r\n--" + b + "--\r\n" + tail;
  }
  // The leading line break ends the innermost part's empty header; the one that starts the tail
  // belongs to the delimiter, leaving exactly "leaf".
  text += "\r\nleaf" + tail;
  view_entity root;
  view_parse(text, root);
  int depth = 0;
  const view_entity *e = &root;
  // The pointer outlives the loop because the leaf it stops at is checked afterwards. Reaching it
  // requires the parser's depth limit to allow 60 levels.
  for (; !e->parts.empty(); e = &e->parts[0]) ++depth;
  EXPECT_EQ(depth, 60);
  EXPECT_EQ(e->body, "leaf");
}

TEST(FetchViews, DeepNestingStaysBounded) {
  std::string text;
  // No level is ever closed here, so each body runs to the end of the text.
  for (int i = 0; i < 500; ++i)
    text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  view_entity root;
  view_parse(text, root);
  int depth = 0;
  for (const view_entity *e = &root; !e->parts.empty(); e = &e->parts[0]) ++depth;
  EXPECT_LE(depth, kViewMaxDepth);
  // A tree cut off at the depth limit must still produce a body structure.
  EXPECT_FALSE(build_bodystructure(root, true).empty());
}

}  // namespace
