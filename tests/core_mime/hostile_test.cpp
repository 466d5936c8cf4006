// Hostile and damaged input: a clear error or a best-effort result, never a crash, and
// no time or memory blow-up. The suite is also run under AddressSanitizer.
#include <gtest/gtest.h>

#include "core/mime/mfmessage.h"
#include "mime_test_support.h"
#include "zcom_base.h"

using namespace mimetest;

namespace {

constexpr uint32_t kInvalidData = 0x8007000Du;

// Converts text both ways; when the reader accepts it, the writer must too, and GMime must
// read the output again.
uint32_t survive(const std::string &text, nfmessage *out = nullptr) {
  mfmessage in(text);
  nfmessage nf;
  uint32_t rc = in.mf2nf(nf);
  ZMSTACK_Clear(3);
  if (rc) return rc;
  mfmessage w;
  EXPECT_EQ(w.nf2mf(nf), 0u);
  mfmessage again(w.text());
  nfmessage nf2;
  EXPECT_EQ(again.mf2nf(nf2), 0u);
  if (out) *out = nf;
  return 0;
}

std::string nested_multipart(int levels) {
  std::string s = "Subject: deep\r\n";
  for (int i = 0; i < levels; ++i)
    s += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
         std::to_string(i) + "\r\n";
  return s + "Content-Type: text/plain\r\n\r\ninnermost\r\n";
}

std::string nested_messages(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "Subject: level " + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n";
  return s + "Subject: last\r\n\r\ninnermost\r\n";
}

TEST(MimeHostile, DeepNestingIsRefusedClearly) {
  for (const std::string &text : {nested_multipart(1000), nested_messages(1000)}) {
    mfmessage m(text);
    nfmessage nf;
    EXPECT_EQ(m.mf2nf(nf), kInvalidData);
    int32_t count = 0;
    ErrorEntry *entries = nullptr;
    ZMSTACK_Read(ZMSTACK_LOG, &count, &entries, nullptr, nullptr);
    ASSERT_GE(count, 1);
    EXPECT_NE(std::string(entries[0].text).find("depth"), std::string::npos) << entries[0].text;
    ZMSTACK_Clear(3);
  }
  // moderate nesting is converted
  nfmessage nf;
  EXPECT_EQ(survive(nested_multipart(50), &nf), 0u);
  EXPECT_EQ(nf.textbody, "innermost\r\n");  // no close delimiter: the rest is the body
  EXPECT_EQ(survive(nested_messages(50)), 0u);
}

TEST(MimeHostile, DamagedStructures) {
  const std::string cases[] = {
      // truncated multipart: no close delimiter, part cut inside its header
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Ty",
      // multipart without a boundary parameter
      "Content-Type: multipart/mixed\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n",
      // boundary that never occurs
      "Content-Type: multipart/alternative; boundary=zz\r\n\r\nno parts at all\r\n",
      // broken base64 and quoted-printable
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!@@@###\r\nQUJD=RA==xx\r\n",
      "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBER",
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=ZZ=4=\r\n=",
      "Content-Type: application/x\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 x\r\nM\xFF\xFF\r\n",
      // message/rfc822 with nothing inside, headers only, no header at all
      "Content-Type: message/rfc822\r\n\r\n",
      "Subject: only a header\r\n",
      "\r\n\r\n\r\n",
      "no header line at all, just text\r\n",
      std::string("Subject: nul\0bytes\r\nContent-Type: text/plain\r\n\r\n\0\0\0", 48),
      // malformed address fields and encoded words
      "From: <<<@@@>>>, \"unterminated\r\nTo: a@, @b, ;;;, group: ;\r\nSubject: =?koi8-r?B?####?= =?x?Q?=?= =?\r\n\r\nx",
      "Content-Type: text/plain; charset=\"x-no-such-charset\"\r\n\r\n\xFF\xFE\xFD",
      "Content-Type: /\r\nContent-Disposition: attachment; filename*=bogus''%ZZ%\r\n\r\nx",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    uint32_t rc = survive(text);
    EXPECT_TRUE(rc == 0 || ZV_FAILED(rc));
  }
}

TEST(MimeHostile, MegabyteHeaderLines) {
  std::string words;
  for (int i = 0; words.size() < (1u << 20); ++i) words += "w" + std::to_string(i) + " ";
  std::string addresses;
  for (int i = 0; addresses.size() < (1u << 20); ++i) addresses += "u" + std::to_string(i) + "@x.org, ";
  std::string one_word(1u << 20, 'a');
  nfmessage nf;
  EXPECT_EQ(survive("Subject: " + words + "\r\nTo: " + addresses + "\r\nX-Long: " + one_word +
                        "\r\n\r\nbody\r\n",
                    &nf),
            0u);
  EXPECT_GT(nf.recips.size(), 10000u);
  EXPECT_GT(nf.subject.size(), 1000000u);
  EXPECT_EQ(survive("Subject: " + one_word + "\r\nContent-Type: text/plain; name=\"" + one_word + "\"\r\n\r\nx"), 0u);
}

TEST(MimeHostile, EveryTruncationOfAMessage) {
  std::string sample = slurp(ZV_SOURCE_DIR "/tests/core_mime/corpus/related_images.eml");
  ASSERT_FALSE(sample.empty());
  for (size_t n = 0; n <= sample.size(); n += 7) {
    uint32_t rc = survive(sample.substr(0, n));
    ASSERT_TRUE(rc == 0 || ZV_FAILED(rc)) << n;
  }
}

}  // namespace
