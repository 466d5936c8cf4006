// The facts kept for uploads whose copies come back by download: read back as written, and
// anything else reads as no facts.
#include <gtest/gtest.h>

#include <string>

#include "backends/sess/imap_upload_facts.h"

namespace {

TEST(UploadFactsText, ReadsBackWhatItWritesAndNothingElse) {
  const imap_sync::upload_facts facts = {
      {{1234, 0x0123456789abcdefull}, {0x21, " 4-Mar-2024 10:00:00 +0300"}},
      {{7, 0xffffffffffffffffull}, {0, ""}},
      {{0, 1}, {0x7FFFFFFFu, "14-Dec-2026 23:59:59 -1200"}},
  };
  std::string text;
  for (const auto &[key, one] : facts) text += imap_sync::format_upload_fact(key, one);
  imap_sync::upload_facts read;
  ASSERT_TRUE(imap_sync::parse_upload_facts(text, read));
  ASSERT_EQ(read.size(), facts.size());
  for (const auto &[key, f] : facts) {
    ASSERT_EQ(read.count(key), 1u) << key.first;
    EXPECT_EQ(read[key].flags, f.flags);
    EXPECT_EQ(read[key].date, f.date);
  }
  // A text two uploads had keeps neither's facts, also when they came in two passes.
  const imap_sync::upload_key twice{1234, 0x0123456789abcdefull};
  ASSERT_TRUE(imap_sync::parse_upload_facts(
      text + imap_sync::format_upload_fact(twice, {0x21, " 4-Mar-2024 10:00:00 +0300"}), read));
  EXPECT_EQ(read[twice].flags, imap_sync::kAmbiguousUpload);
  EXPECT_TRUE(imap_sync::parse_upload_facts("", read));
  EXPECT_TRUE(read.empty());
  const std::string long_date(imap_sync::kMaxUploadDate + 1, 'x');
  const std::string damaged[] = {
      "12 00000000000000ab 1 date",                 // cut before the line end
      "12 00000000000000AB 1 date\n",               // hash not as written
      "12 123456789abcdef01 1 date\n",              // hash over 64 bits
      "x 00000000000000ab 1 date\n",                // length not a number
      "12 00000000000000ab 4294967296 date\n",      // flags over 32 bits
      "12 00000000000000ab -1 date\n",              // flags not a number
      "12 00000000000000ab 1\n",                    // no date field
      "12 00000000000000ab 1 da\rte\n",             // a CR in the date
      "12 00000000000000ab 1 " + long_date + "\n",  // a date too long
      "\n",                                         // an empty line
  };
  for (const std::string &text : damaged) {
    SCOPED_TRACE(text);
    read = facts;
    EXPECT_FALSE(imap_sync::parse_upload_facts(text, read));
    EXPECT_TRUE(read.empty());
  }
}

}  // namespace
