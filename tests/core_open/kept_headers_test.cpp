// The stored fields a rewritten message lacks are put in front of its own.
#include <gtest/gtest.h>

#include "core/open/kept_headers.h"

namespace {

TEST(KeptHeaders, FieldsTheRewrittenFormLacksAreKept) {
  // Covers repeated fields, both kinds of line end, a line that is no field, and text after the
  // blank line that only looks like one.
  const std::string stored =
      "Received: from a by b;\r\n\tWed, 16 Dec 2026 10:00:00 +0000\r\n"
      "Received: from c by a; Wed, 16 Dec 2026 09:59:00 +0000\r\n"
      "From: Alice <alice@test.local>\r\n"
      "reply-to: <r@test.local>\r\n"
      "Subject: old\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=x\r\n"
      "not a field line\r\n"
      "References: <1@test.local>\n <2@test.local>\n"
      "\r\n"
      "Body-Like: not a header\r\n";
  const std::string rewritten =
      "From: Alice <alice@test.local>\r\nSubject: new\r\nReply-To: <new@test.local>\r\n"
      "Content-Type: text/plain\r\n\r\nbody\r\n";
  // Both Received fields stay, in order and with their fold. reply-to is dropped because names
  // match in any case. MIME-Version goes although the new form lacks it, as it describes the old
  // body. The bare LF line ends become CR LF.
  EXPECT_EQ(keep_stored_headers(stored, rewritten),
            "Received: from a by b;\r\n\tWed, 16 Dec 2026 10:00:00 +0000\r\n"
            "Received: from c by a; Wed, 16 Dec 2026 09:59:00 +0000\r\n"
            "References: <1@test.local>\r\n <2@test.local>\r\n" +
                rewritten);
}

TEST(KeptHeaders, NothingToKeep) {
  EXPECT_EQ(keep_stored_headers("", "A: b\r\n\r\nx"), "A: b\r\n\r\nx");
  // The one stored field describes the old content, so the rewritten text comes back unchanged.
  EXPECT_EQ(keep_stored_headers("Content-Type: text/plain\r\n\r\n", "A: b\r\n\r\nx"),
            "A: b\r\n\r\nx");
}

}  // namespace
