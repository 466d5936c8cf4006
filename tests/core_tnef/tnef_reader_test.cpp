// TNEF streams made by the test's own writer: message attributes, several attachments,
// damaged and truncated streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tnef/tnef_contents.h"
#include "core/tnef/tnef_reader.h"
#include "tnef_writer.h"
#include "zcom_base.h"

namespace {

// The texts now on error stack 1 of this thread.
std::vector<std::string> stack1() {
  // The texts are copied into strings, so the result stays usable after the stack is cleared.
  int32_t count = 0;
  ErrorEntry *entries = nullptr;
  ZMSTACK_Read(ZMSTACK_LOG, &count, &entries, nullptr, nullptr);
  std::vector<std::string> texts;
  for (int32_t i = 0; i < count; ++i) texts.emplace_back(entries[i].text);
  return texts;
}

class TnefTest : public ::testing::Test {
 protected:
  // The error stack outlives a single test. It is cleared before and after each one because the
  // tests count its entries exactly.
  void SetUp() override { ZMSTACK_Clear(3); }
  void TearDown() override { ZMSTACK_Clear(3); }
};

TEST_F(TnefTest, BadSignatureIsNoTnefAndNoFailure) {
  // The third input holds the four correct signature bytes but not the two key bytes behind them,
  // so a header needs all six bytes to count as TNEF.
  for (const std::string &data : {tnef_writer(0x12345678).file("a.txt", "x").str(), std::string("xy"),
                                  std::string("\x78\x9F\x3E\x22", 4), std::string()}) {
    tnef_contents contents;
    // An old value shows that the read empties the result even when it finds no TNEF.
    contents.message_class = "stale";
    EXPECT_EQ(tnef_read_contents(data, contents), 0u);
    EXPECT_FALSE(contents.is_tnef);
    EXPECT_TRUE(contents.files.empty());
    EXPECT_TRUE(contents.message_class.empty());
  }
  EXPECT_TRUE(stack1().empty());
}

TEST_F(TnefTest, MessageAttributesOnly) {
  tnef_writer w;
  w.text(TNEF_LEVEL_MESSAGE, attMessageClass, "IPM.Note").code_page(1251);
  tnef_contents contents;
  EXPECT_EQ(tnef_read_contents(w.str(), contents), 0u);
  EXPECT_TRUE(contents.is_tnef);
  EXPECT_EQ(contents.message_class, "IPM.Note");
  EXPECT_TRUE(contents.has_code_page);
  EXPECT_EQ(contents.code_page, 1251u);
  EXPECT_TRUE(contents.files.empty());
}

// The extension decides the type without regard to case, and a name with none gives
// application/octet-stream. A file with no data is still listed.
TEST_F(TnefTest, EveryAttachmentIsYieldedWithAMediaType) {
  // The explicit length keeps the zero bytes, which would otherwise end the string at once.
  const std::string binary("\x00\x01\x02\xFF\x00", 5);
  tnef_writer w;
  w.text(TNEF_LEVEL_MESSAGE, attMessageClass, "IPM.Note")
      .file("report.PDF", "%PDF-1.4")
      .file("\xEE\xF2\xF7\xB8\xF2.txt", "text")  // отчёт.txt
      .file("blob", binary)
      .file("photo.jpeg", "")
      .code_page(866);  // a message attribute after the attachments
  tnef_contents contents;
  ASSERT_EQ(tnef_read_contents(w.str(), contents), 0u);
  // The code page comes after the last attachment, so the walk must still accept message
  // attributes there.
  EXPECT_EQ(contents.code_page, 866u);
  const struct {
    std::string title, type, subtype, data;
  } expected[] = {
      {"report.PDF", "application", "pdf", "%PDF-1.4"},
      {"\xEE\xF2\xF7\xB8\xF2.txt", "text", "plain", "text"},
      {"blob", "application", "octet-stream", binary},
      {"photo.jpeg", "image", "jpeg", ""},
  };
  ASSERT_EQ(contents.files.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(contents.files[i].title, expected[i].title);
    EXPECT_EQ(contents.files[i].type, expected[i].type);
    EXPECT_EQ(contents.files[i].subtype, expected[i].subtype);
    EXPECT_EQ(contents.files[i].data, expected[i].data);
  }
  EXPECT_TRUE(stack1().empty());
}

// Without rendering attributes, a repeated title or data attribute still starts a new file.
TEST_F(TnefTest, AttachmentsWithoutRenderingDataStaySeparate) {
  tnef_writer w;
  w.text(TNEF_LEVEL_ATTACHMENT, attAttachTitle, "a.txt")
      .attribute(TNEF_LEVEL_ATTACHMENT, attAttachData, "A")
      .attribute(TNEF_LEVEL_ATTACHMENT, attAttachData, "B")
      .text(TNEF_LEVEL_ATTACHMENT, attAttachTitle, "b.doc")
      .text(TNEF_LEVEL_ATTACHMENT, attAttachTitle, "c.zip");
  tnef_contents contents;
  ASSERT_EQ(tnef_read_contents(w.str(), contents), 0u);
  ASSERT_EQ(contents.files.size(), 3u);
  EXPECT_EQ(contents.files[0].title, "a.txt");
  EXPECT_EQ(contents.files[0].data, "A");
  EXPECT_EQ(contents.files[1].title, "b.doc");
  EXPECT_EQ(contents.files[1].data, "B");
  // The data came before the title here, so the type has to be worked out from a title that
  // arrives later.
  EXPECT_EQ(contents.files[1].subtype, "msword");
  EXPECT_EQ(contents.files[2].title, "c.zip");
  EXPECT_EQ(contents.files[2].data, "");
}

// The attribute has a correct checksum, so its level 3 is the sole cause of the failure.
TEST_F(TnefTest, UnknownLevelFailsTheWalk) {
  tnef_writer w;
  w.file("a.txt", "A").raw_attribute(3, attAttachData, "x", tnef_writer::checksum_of("x"));
  tnef_contents contents;
  EXPECT_EQ(tnef_read_contents(w.str(), contents), 0xE0640002u);
  const auto texts = stack1();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Error 0xE0640002 in function Bad tnef level selector. Calling function: "
                      "mfmessage::mf2nf.");
}

// Each possible cut of a valid stream is read. Below six bytes it is not TNEF and no failure. From
// six on it either ends between two attributes and succeeds, or reports truncation.
TEST_F(TnefTest, TruncatedStreamsFailWithoutReadingBeyondTheData) {
  tnef_writer w;
  w.text(TNEF_LEVEL_MESSAGE, attMessageClass, "IPM.Note").file("a.txt", "hello").file("b.txt", "world");
  const std::string full = w.str();
  for (size_t n = 0; n < full.size(); ++n) {
    const std::string prefix = full.substr(0, n);  // own buffer: ASan sees an overread
    tnef_contents contents;
    const uint32_t rc = tnef_read_contents(prefix, contents);
    if (n < 6) {
      EXPECT_EQ(rc, 0u) << n;
      EXPECT_FALSE(contents.is_tnef) << n;
    } else {
      // Only prefixes that end on an attribute boundary read whole.
      EXPECT_TRUE(rc == 0 || rc == TNEF_E_TRUNCATED) << n;
    }
    // The failures of earlier rounds would otherwise add to the count of entries checked at the
    // end.
    ZMSTACK_Clear(1);
  }
  // A length field that points far beyond the data.
  tnef_writer big;
  // The bytes are level 2, a four-byte id, the length 7FFFFFFF and two bytes of data, 11 in all.
  // The literal is split before "ab" because a and b are hex digits and would join the escape
  // \x7F.
  big.bytes(std::string("\x02\x0F\x80\x06\x00\xFF\xFF\xFF\x7F" "ab", 11));
  tnef_contents contents;
  EXPECT_EQ(tnef_read_contents(big.str(), contents), TNEF_E_TRUNCATED);
  const auto texts = stack1();
  // One failure leaves two entries: first the one from GetAttribute, then the one from the walk
  // that called it.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("function Load. Calling function: GetAttribute."), std::string::npos);
  EXPECT_NE(texts[1].find("function Load. Calling function: mfmessage::mf2nf."), std::string::npos);
}

TEST_F(TnefTest, BadChecksumIsRecordedAndTheAttributeUsed) {
  tnef_writer w;
  w.attribute(TNEF_LEVEL_ATTACHMENT, attAttachRendData, "r")
      .text(TNEF_LEVEL_ATTACHMENT, attAttachTitle, "a.txt")
      .raw_attribute(TNEF_LEVEL_ATTACHMENT, attAttachData, "data", 0x1234);
  tnef_contents contents;
  EXPECT_EQ(tnef_read_contents(w.str(), contents), 0u);
  ASSERT_EQ(contents.files.size(), 1u);
  EXPECT_EQ(contents.files[0].data, "data");
  const auto texts = stack1();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("function Integrity check. Calling function: GetAttribute."), std::string::npos);
}

TEST_F(TnefTest, GetAttributeReadsTheFields) {
  tnef_writer w;
  w.text(TNEF_LEVEL_MESSAGE, attMessageClass, "IPM.Note");
  const std::string data = w.str();
  const std::optional<size_t> first = tnef_check_signature(data);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 6u);
  tnef_attribute a;
  ASSERT_EQ(GetAttribute(data, *first, a), 0u);
  EXPECT_EQ(a.level, TNEF_LEVEL_MESSAGE);
  EXPECT_EQ(a.id, attMessageClass);
  EXPECT_EQ(a.length, 9u);
  // Level 1, id 4, length 4, data 9 and checksum 2 make 20 bytes. The 9 includes the zero behind
  // "IPM.Note".
  EXPECT_EQ(a.Size(), 20u);
  EXPECT_EQ(a.Checksum(), a.checksum);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.data), a.length), std::string("IPM.Note\0", 9));
  // An empty text attribute gives an empty value, not a wrapped length.
  tnef_writer empty;
  empty.attribute(TNEF_LEVEL_MESSAGE, attMessageClass, "");
  tnef_contents contents;
  EXPECT_EQ(tnef_read_contents(empty.str(), contents), 0u);
  EXPECT_EQ(contents.message_class, "");
  // An unknown level read directly.
  const std::string bad = std::string(data.substr(0, 6)) + "\x07";
  // Only the level byte is present, so the level must be judged before the missing fields are: the
  // result is a bad level and not a truncated stream.
  EXPECT_EQ(GetAttribute(bad, 6, a), TNEF_E_BAD_LEVEL);
}

// Just the part after the last dot counts. A name without a dot, with nothing behind it or with an
// unknown extension gets application/octet-stream.
TEST_F(TnefTest, MediaTypesFromFileNames) {
  const struct {
    const char *name, *type, *subtype;
  } cases[] = {{"a.DOCX", "application", "vnd.openxmlformats-officedocument.wordprocessingml.document"},
               {"a.b.png", "image", "png"},
               {"noext", "application", "octet-stream"},
               {"trailing.", "application", "octet-stream"},
               {"", "application", "octet-stream"},
               {"x.unknownext", "application", "octet-stream"}};
  for (const auto &c : cases) {
    std::string type, subtype;
    tnef_media_type(c.name, type, subtype);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(subtype, c.subtype) << c.name;
  }
}

}  // namespace
