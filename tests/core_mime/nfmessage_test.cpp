// The neutral message form: defaults, deep copies, self-assignment, ownership.
#include <gtest/gtest.h>

#include "core/mime/nfmessage.h"

namespace {

// Returned by value, so the tests that use it also rely on the part staying with the element that
// reaches them.
nfatt file_element(const std::string &name, const std::string &data) {
  nfatt a;
  EXPECT_EQ(a.allocSimple(), 0u);
  a.simple->filename = name;
  a.simple->mimetype = "application";
  a.simple->subtype = "octet-stream";
  a.simple->data = data;
  return a;
}

// A message with an embedded message nested depth levels deep.
nfmessage nested(int depth) {
  // The recursion ends at depth 0, a message without attachments, so nested(3) makes four messages
  // with the subjects "level 3" down to "level 0".
  nfmessage m;
  m.subject = "level " + std::to_string(depth);
  if (depth > 0) {
    nfatt e;
    EXPECT_EQ(e.allocEmbedded(), 0u);
    *e.embedded = nested(depth - 1);
    m.add_att(e);
  }
  return m;
}

TEST(NfMessage, NewMessageIsEmpty) {
  nfmessage m;
  // Zero is also what the writer takes for "not set": without a date it leaves the Date field out.
  EXPECT_EQ(m.date, 0);
  EXPECT_EQ(m.codepage, 0u);
  EXPECT_EQ(m.senderkind, 0);
  EXPECT_EQ(m.archived, 0);
  EXPECT_TRUE(m.subject.empty() && m.textbody.empty() && m.recips.empty() && m.atts.empty());
}

TEST(NfMessage, ZeroBytesSurviveCopiesAndAssignment) {
  // The length is given because a string made from the literal alone would stop at the first zero
  // byte and hold just "a".
  const std::string data("a\0b\0\0c", 6);
  nfmessage m;
  m.textbody = data;
  m.add_att(file_element(std::string("n\0m", 3), data));
  nfmessage copy(m);
  nfmessage assigned;
  assigned = m;
  // The copy constructor and the assignment operator are checked with the same tests.
  for (const nfmessage *c : {&copy, &assigned}) {
    ASSERT_EQ(c->atts.size(), 1u);
    EXPECT_EQ(c->atts.front().simple->data, data);
    EXPECT_EQ(c->atts.front().simple->filename, std::string("n\0m", 3));
    EXPECT_EQ(c->textbody, data);
    // a deep copy: the elements are distinct objects
    EXPECT_NE(c->atts.front().simple, m.atts.front().simple);
  }
}

TEST(NfMessage, SelfAssignmentKeepsEverything) {
  nfmessage m;
  m.recips.push_back({"Name", "a@b.c", "SMTP", 1});
  m.add_att(file_element("f.bin", "xyz"));
  m.add_att(nfatt(nfatt()));  // an empty element stays an empty element
  nfmessage &alias = m;
  // Elements hold their parts by pointer, so an assignment that freed the old list before copying
  // would read freed parts here.
  m = alias;
  ASSERT_EQ(m.recips.size(), 1u);
  EXPECT_EQ(m.recips.front().address, "a@b.c");
  ASSERT_EQ(m.atts.size(), 2u);
  EXPECT_EQ(m.atts.front().simple->data, "xyz");
}

TEST(NfMessage, CopyOfElementWithBothKindsKeepsTheFileOnly) {
  nfatt both = file_element("f", "d");
  // The writer refuses an element with both parts, but its copy has one part and so is an ordinary
  // file element.
  ASSERT_EQ(both.allocEmbedded(), 0u);
  both.embedded->subject = "inner";
  nfatt copy(both);
  ASSERT_NE(copy.simple, nullptr);
  EXPECT_EQ(copy.simple->data, "d");
  EXPECT_EQ(copy.embedded, nullptr);
}

TEST(NfMessage, AllocReplacesThePart) {
  nfatt a = file_element("f", "old");
  // A second allocation gives a new, empty part, and nothing of the old name or data remains.
  ASSERT_EQ(a.allocSimple(), 0u);
  EXPECT_TRUE(a.simple->data.empty() && a.simple->filename.empty());
}

TEST(NfMessage, HeaderCopyLeavesListsAndBodies) {
  nfmessage src;
  src.sendername = "S";
  src.senderaddr = "s@x";
  src.subject = "subj";
  src.notifhash = "abc";
  src.date = 1700000000;
  src.codepage = 1251;
  src.message_id = "<id@x>";
  src.textbody = "src body";
  src.recips.push_back({"R", "r@x", "SMTP", 1});
  nfmessage dst;
  // Set beforehand to show that copy_header leaves an existing body alone rather than emptying it.
  dst.textbody = "dst body";
  dst.copy_header(src);
  EXPECT_EQ(dst.subject, "subj");
  EXPECT_EQ(dst.date, 1700000000);
  EXPECT_EQ(dst.codepage, 1251u);
  EXPECT_EQ(dst.message_id, "<id@x>");
  EXPECT_EQ(dst.textbody, "dst body");
  EXPECT_TRUE(dst.recips.empty());
}

TEST(NfMessage, NestedMessagesCopyAndFreeEveryLevel) {
  nfmessage m = nested(3);
  nfmessage copy = m;
  // Points into the copy and owns nothing. The loop goes down from level 3 to level 1, checking
  // each embedded pointer before following it, and ends at level 0.
  const nfmessage *level = &copy;
  for (int i = 3; i > 0; --i) {
    EXPECT_EQ(level->subject, "level " + std::to_string(i));
    ASSERT_EQ(level->atts.size(), 1u);
    ASSERT_NE(level->atts.front().embedded, nullptr);
    level = level->atts.front().embedded;
  }
  EXPECT_EQ(level->subject, "level 0");
  // Destruction of both trees is checked by the AddressSanitizer run of the suite.
}

}  // namespace
