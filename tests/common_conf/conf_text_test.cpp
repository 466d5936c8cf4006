// The configuration text: parse and assemble, line errors, lookups, the number and binary
// rules.
#include <cstring>

#include "conf_test_util.h"

namespace {

class ConfText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages follow the language of the environment; the line-error test searches the entry
    // texts for the English word "line", so the language is pinned here.
    setenv("LANG", "C", 1);
    ZMSTACK_Clear(3);
  }
  void TearDown() override { ZMSTACK_Clear(3); }
};

// The texts are std::string, not const char *, because one case holds a NUL inside and its length
// of 14 has to survive.
struct RoundTrip {
  const char *name;
  std::string in;
  std::string out;
};

TEST_F(ConfText, ParseThenAssembleGivesTheNormalisedBytes) {
  // Normalising drops empty lines and control bytes at line starts and ends, joins lines with a
  // bare LF, and writes type letters in upper case (n|u becomes n|U). Spaces are kept, and so are
  // control bytes at the end of a last line that has no LF.
  const RoundTrip cases[] = {
      {"three kinds", "[S]\nk|U=5\n#c\n", "[S]\nk|U=5\n#c"},
      {"untyped and typed", "[A]\nu=1\ns|S=x\nb|B=0A\nn|u=7", "[A]\nu=1\ns|S=x\nb|B=0A\nn|U=7"},
      {"key before first section", "x=1\n[A]\ny=2", "x=1\n[A]\ny=2"},
      {"spaces are content", "[ A ]\n key = value \n", "[ A ]\n key = value "},
      {"CR LF endings", "[A]\r\nx=1\r\n#c\r\n", "[A]\nx=1\n#c"},
      {"last line keeps its control bytes", "[A]\nx=1\t\r", "[A]\nx=1\t\r"},
      {"empty lines dropped", "\n\n[A]\n\n\r\n\t\nb=2\n\n", "[A]\nb=2"},
      {"bytes 0x80-0xFF", "[\xCF\xF0]\n\xEA\xEB=\xFF\x80 \xE0", "[\xCF\xF0]\n\xEA\xEB=\xFF\x80 \xE0"},
      {"tab before a section", "\t[Sec]\r\n", "[Sec]"},
      {"text after ] ignored", "[A] junk]\nk=v", "[A]\nk=v"},
      {"second = stays in value", "[A]\nk=a=b", "[A]\nk=a=b"},
      {"two-byte key part is untyped", "[A]\n|S=v", "[A]\n|S=v"},
      {"empty value and comment", "[A]\nk=\n#", "[A]\nk=\n#"},
      {"two sections of one name", "[A]\nk=1\n[a]\nk=2", "[A]\nk=1\n[a]\nk=2"},
      {"a NUL ends the text", std::string("[A]\nk=v\0=1\nx=2", 14), "[A]\nk=v"},
  };
  for (const RoundTrip &c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p(c.in);
    EXPECT_FALSE(ZV_FAILED(p.rc));
    EXPECT_EQ(p.text(), c.out);
    // The normalised text is a fixed point: parsing and assembling it once more must change
    // nothing.
    Parsed again(p.text());
    EXPECT_EQ(again.text(), c.out);
  }
}

TEST_F(ConfText, NodesCarryKindTypeNameAndValue) {
  Parsed p("x=0\n[Sec]\n key |B= 0a\n#note");
  const ConfigNode *n = p.head.next;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, ZCONF_NODE_KEY);
  n = n->next;
  EXPECT_EQ(n->kind, ZCONF_NODE_SECTION);
  EXPECT_STREQ(n->name, "Sec");
  n = n->next;
  // The type letter is cut off the name, but the spaces on both sides stay. The value is stored as
  // text, so " 0a" passes here without any hex check.
  EXPECT_EQ(n->kind, ZCONF_NODE_KEY);
  EXPECT_EQ(n->key_type, ZCONF_TYPE_BIN);
  EXPECT_STREQ(n->name, " key ");
  EXPECT_STREQ(n->value, " 0a");
  n = n->next;
  EXPECT_EQ(n->kind, ZCONF_NODE_COMMENT);
  EXPECT_STREQ(n->name, "note");
  EXPECT_EQ(n->next, nullptr);
}

TEST_F(ConfText, ParseResultCodes) {
  // A text without any content parses with ZI_GENERAL_OK, while one with at least one line gives
  // plain 0; both count as success.
  EXPECT_EQ(Parsed("").rc, ZI_GENERAL_OK);
  EXPECT_EQ(Parsed("\r\n\n").rc, ZI_GENERAL_OK);
  EXPECT_EQ(Parsed("[A]").rc, 0u);
}

// The field line counts non-empty lines from 1, and kept is what the list assembles to after the
// failure.
struct LineError {
  std::string text;
  uint32_t code;
  int line;
  std::string kept;
};

TEST_F(ConfText, LineErrorsNameTheNonEmptyLine) {
  const LineError cases[] = {
      {"[A]\n\n\nx=1\n\n=bad\ny=2", ZE_CONF_LINE_NO_EQ, 3, "[A]\nx=1"},
      {"[A]\nnoequal", ZE_CONF_LINE_NO_EQ, 2, "[A]"},
      {"[A\nb=]", ZE_CONF_LINE_NO_BRACKET, 1, ""},
      {"[A]\nk|Q=1", ZE_CONF_LINE_BAD_TYPE, 2, "[A]"},
      {"[A]\nk|1=1", ZE_CONF_LINE_BAD_TYPE, 2, "[A]"},
  };
  for (const LineError &c : cases) {
    SCOPED_TRACE(c.text);
    ZMSTACK_Clear(3);
    Parsed p(c.text);
    EXPECT_EQ(p.rc, c.code);
    EXPECT_EQ(p.text(), c.kept);  // the lines before the error stay
    auto entries = stack_entries(1);
    // The first entry is the cause with its line number; the last one reports the failed step and
    // names ParseLine. Others may lie between them.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, c.code);
    EXPECT_NE(std::strstr(entries[0].text, ("line " + std::to_string(c.line)).c_str()), nullptr)
        << entries[0].text;
    EXPECT_EQ(entries.back().code, ZE_STEP_FAILED);
    EXPECT_NE(std::strstr(entries.back().text, "ParseLine"), nullptr);
  }
}

TEST_F(ConfText, AssembleSizeProtocol) {
  Parsed empty("");
  uint32_t len = 0;
  // An empty list needs no room at all, not even for a terminator, so the size query succeeds with
  // 0.
  EXPECT_EQ(ZCONF_Assemble(&empty.head, nullptr, &len), ZI_GENERAL_OK);
  EXPECT_EQ(len, 0u);

  Parsed p("[AB]\nk|S=v");  // estimate: (2+0+4) + (1+1+4)
  len = 0;
  EXPECT_EQ(ZCONF_Assemble(&p.head, nullptr, &len), ZE_CONF_BUFFER);
  EXPECT_EQ(len, 12u);
  EXPECT_TRUE(stack_codes(1).empty());  // a size query pushes nothing

  char small[4];
  len = sizeof small;
  // Unlike the null buffer above, a real buffer that is too small is an error and leaves one
  // entry.
  EXPECT_EQ(ZCONF_Assemble(&p.head, small, &len), ZE_CONF_BUFFER);
  EXPECT_EQ(stack_codes(1), std::vector<uint32_t>{ZE_CONF_BUFFER});

  char buf[12];
  len = sizeof buf;
  EXPECT_EQ(ZCONF_Assemble(&p.head, buf, &len), ZI_GENERAL_OK);
  // The estimate of 12 is an upper bound: the text takes 4 + 1 + 5 = 10 characters, and the
  // terminator makes it 11.
  EXPECT_EQ(len, 11u);  // the text and its terminator
  EXPECT_STREQ(buf, "[AB]\nk|S=v");
}

TEST_F(ConfText, LookupFindsFirstSectionAndFirstKeyOnly) {
  Parsed p("x=0\n[A]\nk=1\nk=2\n[a]\nk=3\nother=4");
  char buf[16];
  uint32_t len = sizeof buf;
  // Names match without case, and the first k wins over the second; the length of 2 covers "1" and
  // its terminator.
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "a", "K", 0, buf, &len, 0), ZI_GENERAL_OK);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(len, 2u);
  len = sizeof buf;
  // The key other exists only under the second section of that name, which is not searched.
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "A", "other", 0, buf, &len, 0), ZE_CONF_NO_KEY);
  ZMSTACK_Clear(1);
  // A key before the first section belongs to none.
  len = sizeof buf;
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "", "x", 0, buf, &len, 0), ZE_CONF_NO_SECTION);
}

TEST_F(ConfText, LookupTypesAndQuietFlags) {
  Parsed p("[A]\ns|S=text\nu=12");
  char buf[16];
  uint32_t len = sizeof buf;
  // The key is stored as S, so asking for type 2 fails; the untyped u below passes the same
  // request.
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "A", "s", 2, buf, &len, 0), ZE_CONF_BAD_TYPE);
  EXPECT_EQ(stack_codes(1), (std::vector<uint32_t>{ZE_CONF_BAD_TYPE, ZE_STEP_FAILED}));
  ZMSTACK_Clear(1);
  len = sizeof buf;
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "A", "u", 2, buf, &len, 0), ZI_GENERAL_OK);

  len = sizeof buf;
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "B", "s", 0, buf, &len, ZCONF_QUIET_SECTION), ZE_CONF_NO_SECTION);
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "A", "z", 0, buf, &len, ZCONF_QUIET_KEY), ZE_CONF_NO_KEY);
  EXPECT_TRUE(stack_codes(1).empty());
  // Each quiet flag silences its own failure only: QUIET_SECTION does not keep a missing key off
  // the stack.
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "A", "z", 0, buf, &len, ZCONF_QUIET_SECTION), ZE_CONF_NO_KEY);
  EXPECT_EQ(stack_codes(1), (std::vector<uint32_t>{ZE_CONF_NO_KEY, ZE_STEP_FAILED}));

  ZMSTACK_Clear(1);
  len = 0;  // size query: the length with the terminator, nothing pushed
  EXPECT_EQ(ZCONF_GetStringEx(&p.head, "A", "s", 1, nullptr, &len, 0), ZE_CONF_BUFFER);
  EXPECT_EQ(len, 5u);
  EXPECT_TRUE(stack_codes(1).empty());
}

struct NumberCase {
  std::string value;
  uint32_t code;
  uint32_t expected;
};

TEST_F(ConfText, NumberRule) {
  // Values are 32-bit and a minus wraps around: -5 gives 4294967296 - 5 = 4294967291, and
  // -4294967295 gives 1. Leading blanks and a sign are accepted, trailing ones are not. An empty
  // value gives 0 with the plain code 0 instead of ZS_CONF_OK.
  const NumberCase cases[] = {
      {"0", ZS_CONF_OK, 0},
      {"", 0, 0},
      {"123", ZS_CONF_OK, 123},
      {"  42", ZS_CONF_OK, 42},
      {"\t+7", ZS_CONF_OK, 7},
      {"-1", ZS_CONF_OK, 0xFFFFFFFFu},
      {"-5", ZS_CONF_OK, 4294967291u},
      {"-4294967295", ZS_CONF_OK, 1},
      {"4294967295", ZS_CONF_OK, 0xFFFFFFFFu},
      {"4294967294", ZS_CONF_OK, 0xFFFFFFFEu},
      {"4294967296", ZE_CONF_TOO_LONG_INT, 0},
      {"99999999999999999999", ZE_CONF_TOO_LONG_INT, 0},
      {" 4294967295", ZE_CONF_TOO_LONG_INT, 0},  // only the exact texts may give the maximum
      {"-4294967296", ZE_CONF_TOO_LONG_INT, 0},
      {"12a", ZE_CONF_NOT_INTEGER, 0},
      {"12 ", ZE_CONF_NOT_INTEGER, 0},
      {"abc", ZE_CONF_NOT_INTEGER, 0},
      {"   ", ZE_CONF_NOT_INTEGER, 0},
      {"-", ZE_CONF_NOT_INTEGER, 0},
      {"0x10", ZE_CONF_NOT_INTEGER, 0},
      {std::string(159, '0') , ZS_CONF_OK, 0},
      {std::string(160, '1'), ZE_CONF_TOO_LONG_INT, 0},
  };
  for (const NumberCase &c : cases) {
    SCOPED_TRACE("value '" + c.value + "'");
    ZMSTACK_Clear(1);
    Parsed p("[N]\nv=" + c.value);
    // The odd starting value shows that a failed read leaves the caller's variable untouched.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ZCONF_GetULONGEx(&p.head, "N", "v", &value), c.code);
    if (!ZV_FAILED(c.code)) {
      EXPECT_EQ(value, c.expected);
      EXPECT_TRUE(stack_codes(1).empty());
    } else {
      EXPECT_EQ(value, 0xDEADBEEFu);
      EXPECT_EQ(stack_codes(1).back(), ZE_STEP_FAILED);
    }
  }
}

TEST_F(ConfText, NumberRuleRefusesOtherTypes) {
  Parsed p("[N]\nv|S=5");
  uint32_t value = 0;
  // The text 5 is a good number, but the key's S type decides before the value is looked at.
  EXPECT_EQ(ZCONF_GetULONGEx(&p.head, "N", "v", &value), ZE_CONF_BAD_TYPE);
}

TEST_F(ConfText, BinaryRule) {
  Parsed p("[B]\nv|B=0a0B\nodd=0a0\nbad=0G\nempty|B=");
  uint32_t len = 0;
  EXPECT_EQ(ZCONF_GetBinEx(&p.head, "B", "v", nullptr, &len), ZE_CONF_BUFFER);
  // The query asks for one byte more than the data, 3 for two bytes, whereas a successful read
  // reports the 2 bytes themselves.
  EXPECT_EQ(len, 3u);
  EXPECT_TRUE(stack_codes(1).empty());

  // Filling with 9 makes the zeroing visible: bytes past the data must turn to 0.
  BYTE buf[4] = {9, 9, 9, 9};
  len = sizeof buf;
  EXPECT_EQ(ZCONF_GetBinEx(&p.head, "B", "v", buf, &len), 0u);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 0x0A);
  EXPECT_EQ(buf[1], 0x0B);
  EXPECT_EQ(buf[2], 0);  // the caller's buffer is zeroed over its length

  len = sizeof buf;
  // With an odd number of digits the last one has no partner and yields no byte, so 0a0 gives a
  // single byte.
  EXPECT_EQ(ZCONF_GetBinEx(&p.head, "B", "odd", buf, &len), 0u);
  EXPECT_EQ(len, 1u);

  len = sizeof buf;
  EXPECT_EQ(ZCONF_GetBinEx(&p.head, "B", "bad", buf, &len), ZE_CONF_NOT_HEX);
  auto entries = stack_entries(1);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].code, ZE_CONF_NOT_HEX);
  // The message quotes the pair that is not hex.
  EXPECT_NE(std::strstr(entries[0].text, "0G"), nullptr);

  len = 1;  // one byte of room is too little for two
  EXPECT_EQ(ZCONF_GetBinEx(&p.head, "B", "v", buf, &len), ZE_CONF_BUFFER);

  len = sizeof buf;
  // An empty value is a success with length 0, not an error.
  EXPECT_EQ(ZCONF_GetBinEx(&p.head, "B", "empty", buf, &len), 0u);
  EXPECT_EQ(len, 0u);
}

}  // namespace
