// Editing a parsed configuration, and the texts an edit refuses.
#include "conf_test_util.h"

namespace {

// Both error stacks (mask 3) are emptied around every test, because the tests compare the full
// contents of stack 1 and an entry left by an earlier test would fail them.
class ConfEdit : public ::testing::Test {
 protected:
  void SetUp() override { ZMSTACK_Clear(3); }
  void TearDown() override { ZMSTACK_Clear(3); }
};

TEST_F(ConfEdit, PutPlacesKeysAndKeepsExistingLines) {
  Parsed p("[A]\nKey=old\nz=1\n[B]\nb=2");
  // Lookup ignores case, so "a" and "KEY" find [A] and Key. The line is rewritten in place as
  // KEY|S=new: type 1 adds the suffix S, and the header stays [A].
  EXPECT_EQ(ZCONF_PutString(&p.head, "a", "KEY", "new", 1), 0u);  // same place, caller's spelling
  EXPECT_EQ(ZCONF_PutString(&p.head, "A", "added", nullptr, 0), 0u);  // end of its section
  EXPECT_EQ(ZCONF_PutULONG(&p.head, "C", "n", 4294967295u), 0u);    // new section at the end
  const BYTE bytes[] = {0x00, 0xAB, 0x7F};
  // Each byte becomes two uppercase hex digits, so 00 AB 7F is stored as 00AB7F; a null pointer
  // with length 0 gives an empty value.
  EXPECT_EQ(ZCONF_PutBin(&p.head, "B", "bin", bytes, 3), 0u);
  EXPECT_EQ(ZCONF_PutBin(&p.head, "B", "none", nullptr, 0), 0u);
  EXPECT_EQ(p.text(), "[A]\nKEY|S=new\nz=1\nadded=\n[B]\nb=2\nbin|B=00AB7F\nnone|B=\n[C]\nn|U=4294967295");
}

TEST_F(ConfEdit, SectionsAndKeysAreRemovedAndRenamed) {
  Parsed p("#top\n[A]\nk=1\n#c\n[B]\nb=2\n[A]\nk=3");
  EXPECT_EQ(ZCONF_DeleteKey(&p.head, "B", "b"), 0u);
  EXPECT_EQ(ZCONF_DeleteSection(&p.head, "a"), 0u);  // the first A with its lines
  EXPECT_EQ(p.text(), "#top\n[B]\n[A]\nk=3");
  EXPECT_EQ(ZCONF_RenameSection(&p.head, "B", "A"), 0u);  // no test of the new name
  EXPECT_EQ(p.text(), "#top\n[A]\n[A]\nk=3");
  EXPECT_TRUE(stack_codes(1).empty());

  // After the rename the first [A] holds no keys, so k=3 under the second one is not reached.
  EXPECT_EQ(ZCONF_DeleteKey(&p.head, "A", "k"), ZE_CONF_NO_KEY);  // only the first A is searched
  EXPECT_EQ(ZCONF_DeleteKey(&p.head, "Q", "k"), ZE_CONF_NO_SECTION);
  EXPECT_EQ(ZCONF_DeleteSection(&p.head, "Q"), ZE_CONF_NO_SECTION);
  EXPECT_EQ(ZCONF_RenameSection(&p.head, "Q", "R"), ZE_CONF_NO_SECTION);
  EXPECT_EQ(stack_codes(1), (std::vector<uint32_t>{ZE_CONF_NO_KEY, ZE_CONF_NO_SECTION,
                                                   ZE_CONF_NO_SECTION, ZE_CONF_NO_SECTION}));
}

TEST_F(ConfEdit, AddSection) {
  Parsed p("[A]");
  EXPECT_EQ(ZCONF_AddSection(&p.head, "B"), 0u);
  // The existing [A] counts as a duplicate of "a", since section names are compared without case.
  EXPECT_EQ(ZCONF_AddSection(&p.head, "a"), ZE_CONF_SECTION_EXISTS);
  EXPECT_EQ(p.text(), "[A]\n[B]");
}

struct Refused {
  const char *what;
  const char *section;
  const char *key;
  const char *value;
  int type;
};

TEST_F(ConfEdit, TextsThatWouldChangeTheFileAreRefused) {
  // These texts would not read back as they were put: an LF splits the line in two, #k turns into
  // a comment, and an untyped k|S would come back as key k of type S.
  const Refused cases[] = {
      {"LF in value", "A", "k", "a\nb", 1},
      {"CR in value", "A", "k", "a\rb", 1},
      {"control byte at value end", "A", "k", "ab\t", 0},
      {"] in section", "A]x", "k", "v", 1},
      {"LF in section", "A\nB", "k", "v", 1},
      {"empty key", "A", "", "v", 1},
      {"= in key", "A", "a=b", "v", 1},
      {"comment key", "A", "#k", "v", 1},
      {"section-like key", "A", "[k", "v", 1},
      {"key after a skipped control byte", "A", "\tk", "v", 1},
      {"LF in key", "A", "k\nx", "v", 1},
      {"untyped key that reads as typed", "A", "k|S", "v", 0},
      {"untyped key with a bad suffix", "A", "k|Q", "v", 0},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p("[A]\nk=old");
    EXPECT_EQ(ZCONF_PutString(&p.head, c.section, c.key, c.value, c.type), ZE_CONF_BAD_TEXT);
    // A refusal leaves the parsed list as it was, including the old value of k.
    EXPECT_EQ(p.text(), "[A]\nk=old");
  }
  Parsed p("[A]");
  EXPECT_EQ(ZCONF_AddSection(&p.head, "x]"), ZE_CONF_BAD_TEXT);
  EXPECT_EQ(ZCONF_RenameSection(&p.head, "A", "B]"), ZE_CONF_BAD_TEXT);
  EXPECT_EQ(ZCONF_PutString(&p.head, "A", "k", "v", 4), ZE_GENERAL_EMPTY);
  // Allowed: a typed key whose name has a suffix of its own, inner tabs, spaces, high bytes.
  EXPECT_EQ(ZCONF_PutString(&p.head, "A", "k|S", "a\tb ", 1), 0u);
  EXPECT_EQ(ZCONF_PutString(&p.head, "A", " \xC0 ", "\xFF", 0), 0u);
  // Parsing the assembled text again shows that the key survives: it is written as k|S|S, and the
  // last suffix is taken as the type, which leaves the name k|S.
  Parsed back(p.text());
  char buf[8];
  uint32_t len = sizeof buf;
  EXPECT_EQ(ZCONF_GetStringEx(&back.head, "A", "k|S", 1, buf, &len, 0), ZI_GENERAL_OK);
  EXPECT_STREQ(buf, "a\tb ");
}

}  // namespace
