// A package that carries a stored message whole is read back as that message only when it is
// exactly that: no body, the one part, and at most the signature records of a signed package.
// A received message that merely has such a part is shown as it is.
#include "core/mime/whole_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

nfmessage opened(const std::string &body, const std::vector<std::string> &names) {
  nfmessage m;
  m.textbody = body;
  for (const std::string &name : names) {
    nfatt part;
    EXPECT_EQ(part.allocSimple(), 0u);
    part.simple->filename = name;
    part.simple->data = "data of " + name;
    m.add_att(part);
  }
  return m;
}

TEST(WholeMessage, OnlyThePackageOfAStoredMessageIsReadAsIt) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
    bool whole;
  } cases[] = {
      {"", {"tmr$orig.eml"}, true},
      {"\r\n", {"tmr$orig.eml", "TMRSIGN.TMS"}, true},
      {"", {"tmrsign.tms", "tmr$orig.eml"}, true},
      {"", {"tmr$orig.eml", "\xDD\xD6\xCF.tms"}, true},
      {"Look at this", {"tmr$orig.eml"}, false},
      {"", {"tmr$orig.eml", "report.pdf"}, false},
      {"", {"tmr$orig.eml", "tmr$orig.eml"}, false},
      {"", {"TMR$ORIG.EML"}, false},
      {"", {"TMRSIGN.TMS"}, false},
      {"", {}, false},
  };
  for (const Case &c : cases) {
    const nfmessage m = opened(c.body, c.names);
    const std::string *text = whole_message_text(m);
    EXPECT_EQ(text != nullptr, c.whole) << testing::PrintToString(c.names);
    if (text != nullptr) {
      EXPECT_EQ(*text, "data of tmr$orig.eml");
    }
  }
  nfmessage embedded = opened("", {});
  nfatt part;
  ASSERT_EQ(part.allocEmbedded(), 0u);
  embedded.add_att(part);
  EXPECT_EQ(whole_message_text(embedded), nullptr);
}

TEST(WholeMessage, WrappedMessageKeepsHeaderRecipientsAndText) {
  nfmessage plain = opened("body text", {"a.txt"});
  plain.subject = "Plan";
  plain.message_id = "<p1@test.local>";
  nfrecipient to;
  to.address = "bob@test.local";
  to.kind = 1;
  plain.recips.push_back(to);
  nfmessage out;
  ASSERT_EQ(wrap_whole_message(plain, "From: a\r\n\r\nwhole text\r\n", out), 0u);
  EXPECT_EQ(out.subject, "Plan");
  EXPECT_EQ(out.message_id, "<p1@test.local>");
  ASSERT_EQ(out.recips.size(), 1u);
  EXPECT_EQ(out.recips.front().address, "bob@test.local");
  const std::string *text = whole_message_text(out);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "From: a\r\n\r\nwhole text\r\n");
}

}  // namespace
