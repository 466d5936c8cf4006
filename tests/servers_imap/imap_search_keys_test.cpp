// SEARCH arguments into key trees, and the folding rule of text matches.
#include <gtest/gtest.h>

#include "servers/imap/imap_search_keys.h"
#include "core/mime/mime_gmime.h"
#include "servers/imap/imap_search_text.h"

namespace {

// Turns raw SEARCH arguments into a key tree or a refusal reply, then checks text matching
// separately. Two helpers wrap the parser, one expecting success and handing back the request, the
// other expecting failure and handing back the reply, so a bare call to either is already a check.
// String keys leave the parser in windows-1251, the form the text matcher's folding works on. In
// matching, the needle is folded beforehand and the searched text is passed as it is.
search_request parse_ok(const std::string &raw) {
  search_request req;
  const search_parse_result r = parse_search(raw, req);
  EXPECT_TRUE(r.ok) << raw << ": " << r.reply;
  return req;
}

std::string refusal(const std::string &raw) {
  search_request req;
  const search_parse_result r = parse_search(raw, req);
  EXPECT_FALSE(r.ok) << raw;
  return r.reply;
}

TEST(SearchKeys, TreeShape) {
  const search_request req = parse_ok("OR (SEEN 2:*) NOT UID 7 LARGER 10");
  // The top level is an AND even without parentheses. OR takes the next two keys, here the group
  // and the whole NOT UID 7, which leaves LARGER as the second top-level child.
  ASSERT_EQ(req.keys.kind, search_key::kAnd);
  ASSERT_EQ(req.keys.children.size(), 2u);
  const search_key &o = req.keys.children[0];
  ASSERT_EQ(o.kind, search_key::kOr);
  ASSERT_EQ(o.children[0].kind, search_key::kAnd);
  EXPECT_EQ(o.children[0].children[0].kind, search_key::kFlagSet);
  EXPECT_EQ(o.children[0].children[1].kind, search_key::kSequence);
  // The set stays as text because "*" stands for the highest number in a mailbox, which the parser
  // does not have.
  EXPECT_EQ(o.children[0].children[1].text, "2:*");
  ASSERT_EQ(o.children[1].kind, search_key::kNot);
  EXPECT_EQ(o.children[1].children[0].kind, search_key::kUid);
  EXPECT_EQ(req.keys.children[1].kind, search_key::kLarger);
  EXPECT_EQ(req.keys.children[1].number, 10u);
}

TEST(SearchKeys, StringsLiteralsAndCharsets) {
  // A literal may hold blanks, parentheses, quotes and line breaks.
  search_request req = parse_ok("HEADER \"X-A\" {7}\r\n(a \"b\n) BODY \"q\\\"x\"");
  ASSERT_EQ(req.keys.children.size(), 2u);
  EXPECT_EQ(req.keys.children[0].field, "X-A");
  // The count of 7 covers the line break and the closing parenthesis, so neither ends the key, and
  // BODY is read from just after them.
  EXPECT_EQ(req.keys.children[0].text, "(a \"b\n)");
  EXPECT_EQ(req.keys.children[1].text, "q\"x");
  // KOI8-R "\xF0\xD2\xC9" (Pri) becomes windows-1251 "\xCF\xF0\xE8".
  req = parse_ok("CHARSET koi8-r SUBJECT \"\xF0\xD2\xC9\"");
  EXPECT_EQ(req.charset, "koi8-r");
  EXPECT_EQ(req.keys.children[0].text, "\xCF\xF0\xE8");
  // UTF-8 text that windows-1251 cannot hold matches nothing rather than its raw bytes.
  req = parse_ok("CHARSET UTF-8 BODY \"\xE6\x97\xA5\"");
  EXPECT_EQ(req.keys.children[0].kind, search_key::kNever);
  EXPECT_EQ(req.keys.children[0].children.size(), 0u);
}

TEST(SearchKeys, Dates) {
  // Days are held as seconds since 1970 at midnight UTC. 17 December 2026 is day 20804, and 20804
  // * 86400 = 1797465600.
  EXPECT_EQ(parse_ok("ON 1-Jan-1970").keys.children[0].day, 0);
  EXPECT_EQ(parse_ok("SINCE \"17-Dec-2026\"").keys.children[0].day, 1797465600);
  // Month names in any case.
  for (const char *date : {"SINCE 17-dec-2026", "SINCE 17-DEC-2026", "SENTBEFORE 17-dEc-2026"})
    EXPECT_EQ(parse_ok(date).keys.children[0].day, 1797465600) << date;
  // The whole argument must be a date: quotes are allowed, but a time after the date is not, nor
  // is day 0.
  for (const char *bad : {"ON 1-Jan-1970x", "ON 0-Jan-2000", "ON 1-Jnu-2000", "ON \"1-Jan-2000 10:00\"", "ON -"})
    EXPECT_EQ(refusal(bad), "BAD Supplied string is not a date") << bad;
}

TEST(SearchKeys, Refusals) {
  // The input is a std::string with an explicit length where it holds a NUL, which a plain C
  // string would cut off. Quoting matters too: "ALL" in quotes is a string, not a key, and a
  // sequence set may not start at 0.
  const std::pair<std::string, const char *> cases[] = {
      {"", "BAD Need command argument(s)"},
      {"CHARSET", "BAD Need charset value"},
      {"CHARSET (", "BAD Need charset value"},
      {"ALL {5}\r\nab", "BAD Arguments are invalid"},
      {"ALL {99999999}\r\n", "BAD Arguments are invalid"},
      {"ALL\tSEEN", "BAD Arguments are invalid"},
      {std::string("ALL \0", 5), "BAD Arguments are invalid"},
      {"\"ALL\"", "BAD Unknown search key"},
      {"0:3", "BAD Unknown search key"},
      {"KEYWORD \"a(b\"", "BAD Invalid flag"},
      {"UNKEYWORD \\Nosuch", "BAD The flag is not supported"},
      {"SUBJECT \"a\"b", "BAD Arguments are invalid"},
      {"(SEEN))", "BAD Matching parenthesis not found"},
      {"NOT", "BAD Need argument to NOT"},
      {"(NOT)", "BAD Need argument to NOT"},
      {"SUBJECT (x)", "BAD Need argument to SUBJECT"},
      {"TEXT", "BAD Need argument to TEXT"},
      {"UID 1:2:3", "BAD Invalid uid set"},
      {"LARGER 4294967295", "BAD Specified size is invalid"},
      {"LARGER 0x10", "BAD Specified size is invalid"},
  };
  for (const auto &c : cases) EXPECT_EQ(refusal(c.first), c.second) << c.first;
  EXPECT_EQ(refusal(std::string(40, '(') + "ALL" + std::string(40, ')')),
            "BAD Search keys are nested too deeply");
  std::string deep;
  // NOT nests like a parenthesis does. Exactly kSearchMaxDepth of them above a key are accepted,
  // and one more is refused.
  for (size_t i = 0; i < kSearchMaxDepth; ++i) deep += "NOT ";
  parse_ok(deep + "ALL");
  EXPECT_EQ(refusal("NOT " + deep + "ALL"), "BAD Search keys are nested too deeply");
  std::string many;
  // The key limit is inclusive as well, and the blank left after the last ALL does no harm.
  for (size_t i = 0; i < kSearchMaxKeys; ++i) many += "ALL ";
  parse_ok(many);
  EXPECT_EQ(refusal(many + "SEEN"), "BAD Too many search keys");
}

TEST(SearchText, FoldingRule) {
  // Small Cyrillic letters fold to capitals, ASCII letters too; yo (0xB8/0xA8) does not.
  EXPECT_TRUE(search_contains("\xCF\xD0\xC8\xC2\xC5\xD2 World", search_fold("\xEF\xF0\xE8\xE2")));
  EXPECT_TRUE(search_contains("say HELLO", search_fold("hello")));
  // The needle's 0xB8 stays as it is while 0xE6 becomes 0xC6, so B8 C6 is looked for in A8 C6 and
  // the first byte differs.
  EXPECT_FALSE(search_contains("\xA8\xC6", search_fold("\xB8\xE6")));
  EXPECT_TRUE(search_contains("\xA8\xC6", search_fold("\xA8\xE6")));
  EXPECT_TRUE(search_contains("anything", ""));
  EXPECT_FALSE(search_contains("ab", search_fold("abc")));
  // The match at the first "A" fails on "x", and the search must resume to find "aB" at the end.
  EXPECT_TRUE(search_contains("xxAxaB", search_fold("ab")));
  // Bytes 0xE0 to 0xFF drop by 0x20, so 0xFF gives 0xDF and 0xE0 gives 0xC0; 0xDF lies just below
  // the range and stays.
  EXPECT_EQ(search_fold_byte(0xFF), 0xDF);
  EXPECT_EQ(search_fold_byte(0xE0), 0xC0);
  EXPECT_EQ(search_fold_byte(0xDF), 0xDF);
}

// Address fields are searched as display name and address: the address as written where it is
// ASCII (a domain in its ASCII form is not decoded, so a search for it finds it), the name in
// windows-1251.
TEST(SearchText, AddressFieldsAsWritten) {
  const struct {
    const char *field;
    const char *searched;
  } cases[] = {
      {"Ivan <ivan@xn--e1afmkfd.xn--p1ai>", "Ivan <ivan@xn--e1afmkfd.xn--p1ai>"},
      {"=?koi8-r?B?6dfBzg==?= <Ivan@Example.ORG>, b@x.org",
       "\xC8\xE2\xE0\xED <Ivan@Example.ORG> <b@x.org>"},
  };
  for (const auto &c : cases) {
    GMimeMessage *m = mime_parse(std::string("From: ") + c.field + "\r\n\r\nbody\r\n");
    ASSERT_NE(m, nullptr) << c.field;
    bool present = false;
    EXPECT_EQ(search_address_text(GMIME_OBJECT(m), "From", &present), c.searched) << c.field;
    EXPECT_TRUE(present);
    // The test owns the parsed message and releases it only after its last use.
    g_object_unref(m);
  }
}

}  // namespace
