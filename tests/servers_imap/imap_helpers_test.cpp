// Sets, flags, the wildcard match, wire quoting and the password verifier.
#include <gtest/gtest.h>

#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_password.h"
#include "servers/imap/imap_wire.h"

int match_wildcard(const std::string &pattern, const std::string &name);

namespace {

TEST(ImapSets, Membership) {
  struct Case {
    const char *set;
    uint32_t star;
    std::vector<uint32_t> in, out;
  } cases[] = {
      {"2:4", 5, {2, 3, 4}, {1, 5}},
      {"4:2", 5, {2, 3, 4}, {1, 5}},
      {"3", 5, {3}, {2, 4}},
      {"1,3:*", 6, {1, 3, 4, 6}, {2, 7}},
      {"7:*", 5, {5, 6, 7}, {4, 8}},
      {"25:*", 30, {25, 30}, {24}},
      {"*:25", 30, {25, 30}, {24}},
      {"4294967295", 1, {4294967295u}, {1}},
  };
  for (const auto &c : cases) {
    for (uint32_t v : c.in) {
      bool valid = false;
      EXPECT_TRUE(set_contains(c.set, v, c.star, valid)) << c.set << " " << v;
      EXPECT_TRUE(valid);
    }
    for (uint32_t v : c.out) {
      bool valid = false;
      EXPECT_FALSE(set_contains(c.set, v, c.star, valid)) << c.set << " " << v;
      EXPECT_TRUE(valid);
    }
  }
  for (const char *bad : {"", "1,,3", "1,", "abc", "0x10", "4294967296", "1:", ":3", "1:2:3"})
    EXPECT_FALSE(set_valid(bad)) << bad;
}

// A sequence set names messages of the mailbox only: a number past the last one, 0, and "*"
// in an empty mailbox are refused.
TEST(ImapSets, WithinTheMailbox) {
  struct Case {
    const char *set;
    uint32_t last;
    bool within;
  } cases[] = {
      {"1:*", 3, true},  {"*", 3, true},   {"3:1", 3, true},  {"1,3", 3, true},
      {"*:2", 3, true},  {"1:*", 0, false}, {"*", 0, false},  {"1", 0, false},
      {"4", 3, false},   {"1,4", 3, false}, {"2:4", 3, false}, {"7:*", 5, false},
      {"*:9", 5, false}, {"0:2", 3, false}, {"1,,2", 3, false}, {"x", 3, false},
  };
  for (const auto &c : cases) EXPECT_EQ(set_within(c.set, c.last), c.within) << c.set << " " << c.last;
}

TEST(ImapFlags, NamesAndLists) {
  EXPECT_EQ(flags_to_list(0), " ()");
  EXPECT_EQ(flags_to_list(1 | 2 | 16), " (\\Recent \\Seen \\Deleted)");
  EXPECT_EQ(flags_to_list(127),
            " (\\Recent \\Seen \\Answered \\Flagged \\Deleted \\Draft $MDNSent)");
  uint32_t f = 0;
  EXPECT_EQ(store_flag_bit(f, "\\Recent"), 0);
  // $MDNSent is a keyword; the older backslash spelling is still read.
  for (const char *name : {"$MDNSent", "$mdnsent", "\\$MDNSent"}) {
    uint32_t mdn = 0;
    EXPECT_EQ(store_flag_bit(mdn, name), 1) << name;
    EXPECT_EQ(mdn, 64u) << name;
  }
  EXPECT_EQ(store_flag_bit(f, "$Keyword"), 0);
  EXPECT_EQ(store_flag_bit(f, "\\SEEN"), 1);
  EXPECT_EQ(f, 2u);
  EXPECT_EQ(append_flag_bit(f, "\\recent"), 0);
  EXPECT_EQ(append_flag_bit(f, "$Keyword"), -1);
  EXPECT_EQ(f, 3u);
  EXPECT_EQ(skip_parens("x (a (b) c) d", 0), 11);
  EXPECT_EQ(skip_parens("x (a", 0), -1);
}

TEST(ImapList, Wildcards) {
  struct Case {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*", "a/b", true},        {"%", "a/b", false},      {"%", "a", true},
      {"a/%", "a/b", true},      {"a/%", "a/b/c", false},  {"%b", "a/b", false},
      {"*b", "a/b", true},       {"*b", "/b", true},       {"%b", "/b", false},
      {"inbox", "INBOX", true},  {"\xEF*", "\xCF\xF0", false},
      {"\xCF*", "\xCF\xF0", true}, {"a*%*%*", "a", true},  {"a%", "ab/", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(match_wildcard(c.pattern, c.name) == 0, c.match) << c.pattern << " " << c.name;
  // No backtracking blow-up on many wildcards.
  const std::string pattern = std::string(200, '*') + "x";
  EXPECT_NE(match_wildcard(pattern, std::string(2000, 'a')), 0);
}

TEST(ImapWire, Quoting) {
  EXPECT_EQ(imap_quote("INBOX"), "INBOX");
  EXPECT_EQ(imap_quote("with space"), "\"with space\"");
  EXPECT_EQ(imap_quote("a(b)"), "\"a(b)\"");
  EXPECT_EQ(imap_quote("q\"b\\"), "\"q\\\"b\\\\\"");
  EXPECT_EQ(imap_quote(""), "\"\"");
  EXPECT_EQ(imap_quote("NIL"), "\"NIL\"");
  EXPECT_EQ(imap_quote("a\r\nb"), "{4}\r\na\r\nb");
  EXPECT_EQ(imap_quote("\xCF"), "{1}\r\n\xCF");
}

// The debug log never shows the bytes of a literal (message text), whatever surrounds it.
TEST(ImapWire, TraceHidesLiterals) {
  struct Case {
    std::string response;
    size_t max;
    std::string shown;
  } cases[] = {
      {"* 1 FETCH (UID 5 BODY[] {11}\r\nsecret text)\r\n", 400,
       "* 1 FETCH (UID 5 BODY[] {11}?\?<message data>)"},
      {"* 1 FETCH (BODY[1] {3}\r\nabc BODY[2] {2}\r\nde)\r\na OK FETCH completed\r\n", 400,
       "* 1 FETCH (BODY[1] {3}?\?<message data> BODY[2] {2}?\?<message data>)??a OK FETCH "
       "completed"},
      {"* 2 FETCH (BODY[] {999}\r\ncut short", 400, "* 2 FETCH (BODY[] {999}?\?<message data>"},
      {"* LIST () \"/\" \"{5}x\"\r\n", 400, "* LIST () \"/\" \"{5}x\""},
      {"* 3 FETCH (BODY[] {40}\r\n" + std::string(40, 'z') + ")", 20,
       "* 3 FETCH (BODY[] {4..."},
  };
  for (const auto &c : cases) EXPECT_EQ(imap_trace_text(c.response, c.max), c.shown);
}

TEST(ImapPassword, Verifier) {
  const std::string v = make_password_verifier("s3cret");
  ASSERT_TRUE(is_password_verifier(v));
  EXPECT_EQ(v.find("s3cret"), std::string::npos);
  EXPECT_TRUE(check_password_verifier(v, "s3cret"));
  EXPECT_FALSE(check_password_verifier(v, "S3cret"));
  EXPECT_NE(make_password_verifier("s3cret"), v);  // salted
  EXPECT_FALSE(is_password_verifier("s3cret"));
  EXPECT_FALSE(is_password_verifier("$pbkdf2-sha256$0$00$00"));
  EXPECT_FALSE(is_password_verifier("$pbkdf2-sha256$99999999999$00$00"));
}

// Remembering matched passwords answers as the verifier does: a wrong password is refused
// after the right one was remembered, and a new verifier (password changed) refuses the old
// password however often it matched the old verifier.
TEST(ImapPassword, RememberedLoginsAnswerAsTheVerifier) {
  const std::string v = make_password_verifier("s3cret");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(check_password_remembered(v, "s3cret"));
    EXPECT_FALSE(check_password_remembered(v, "S3cret"));
    EXPECT_FALSE(check_password_remembered(v, ""));
  }
  const std::string changed = make_password_verifier("n3w");
  EXPECT_FALSE(check_password_remembered(changed, "s3cret"));
  EXPECT_TRUE(check_password_remembered(changed, "n3w"));
  EXPECT_FALSE(check_password_remembered(v, "n3w"));
  EXPECT_FALSE(check_password_remembered("s3cret", "s3cret"));  // not a verifier
  // More verifiers than are remembered: the first is still checked right when it is dropped.
  for (int i = 0; i < 70; ++i)
    EXPECT_TRUE(check_password_remembered(make_password_verifier("p" + std::to_string(i)),
                                          "p" + std::to_string(i)));
  EXPECT_TRUE(check_password_remembered(v, "s3cret"));
  EXPECT_FALSE(check_password_remembered(v, "p1"));
}

}  // namespace
