// The TNEF step of mf2nf: a message whose only attachment is a TNEF file gets its contents.
#include <gtest/gtest.h>

#include "core/mime/mfmessage.h"
#include "core/mime/mime_text.h"
#include "zcom_base.h"

namespace {

// Writes the low byte first whatever the machine's byte order: 0x223E9F78 becomes 78 9F 3E 22.
void le32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// Layout of one attribute: level byte, id, data length, data, then a 16-bit checksum with its low
// byte first.
void attribute(std::string &s, uint8_t level, uint32_t id, const std::string &data) {
  s += char(level);
  le32(s, id);
  le32(s, uint32_t(data.size()));
  s += data;
  uint32_t sum = 0;
  // Summed as unsigned char, since a signed one would subtract for bytes from 0x80 up. For E3 04
  // 00 00 the sum is 0xE7, stored as E7 00.
  for (unsigned char c : data) sum += c;
  s += char(sum & 0xFF);
  s += char((sum >> 8) & 0xFF);
}

// The signature and a two-byte key come first, then level 1 attributes for the message and level 2
// for its files. A rendering attribute opens a file, and the title and data after it belong to
// that file, so the order matters.
std::string tnef_stream() {
  std::string s;
  le32(s, 0x223E9F78u);
  s += std::string("\x01\x00", 2);
  attribute(s, 1, 0x00078008u, std::string("IPM.Note\0", 9));  // attMessageClass
  // Low byte first, E3 04 is 0x04E3, which is 1251.
  attribute(s, 1, 0x00069007u, std::string("\xE3\x04\x00\x00", 4));  // code page 1251
  attribute(s, 2, 0x00069002u, std::string(14, '\0'));          // attAttachRendData
  attribute(s, 2, 0x00018010u, std::string("a.txt\0", 6));       // attAttachTitle
  attribute(s, 2, 0x0006800Fu, "first file");                    // attAttachData
  attribute(s, 2, 0x00069002u, std::string(14, '\0'));
  attribute(s, 2, 0x00018010u, std::string("b.pdf\0", 6));
  // The length is given because the data has a zero byte inside.
  attribute(s, 2, 0x0006800Fu, std::string("%PDF\0\x01", 6));
  return s;
}

// The closing delimiter directly follows the encoded data, so base64_lines has to end its last
// line itself.
std::string message(const std::string &type, const std::string &name, const std::string &data) {
  return "Subject: tnef\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(data) + "--b--\r\n";
}

TEST(MimeTnef, WinmailDatYieldsEveryFileWithAMediaType) {
  mfmessage m(message("application/ms-tnef", "winmail.dat", tnef_stream()));
  nfmessage nf;
  ASSERT_EQ(m.mf2nf(nf), 0u);
  // The stream holds 9 bytes with the closing zero; the zero isn't part of the result.
  EXPECT_EQ(nf.msgclass, "IPM.Note");
  EXPECT_EQ(nf.codepage, 1251u);
  ASSERT_EQ(nf.atts.size(), 2u);
  const nfattSimple &a = *nf.atts.front().simple, &b = *nf.atts.back().simple;
  EXPECT_EQ(a.filename, "a.txt");
  EXPECT_EQ(a.data, "first file");
  EXPECT_EQ(b.filename, "b.pdf");
  EXPECT_EQ(b.data, std::string("%PDF\0\x01", 6));
  // The stream gives no media types for the two files, so the conversion has to supply them.
  EXPECT_FALSE(a.mimetype.empty() || a.subtype.empty() || b.mimetype.empty() || b.subtype.empty());
  // and the files go out with their media types
  mfmessage out;
  ASSERT_EQ(out.nf2mf(nf), 0u);
  EXPECT_EQ(out.text().find("Content-Type: /"), std::string::npos);
}

TEST(MimeTnef, OnlyTheSoleWinmailDatIsUnpacked) {
  // an ms-tnef file under another name inside multipart/mixed stays as it is
  mfmessage other(message("application/ms-tnef", "other.bin", tnef_stream()));
  nfmessage nf;
  ASSERT_EQ(other.mf2nf(nf), 0u);
  ASSERT_EQ(nf.atts.size(), 1u);
  EXPECT_EQ(nf.atts.front().simple->filename, "other.bin");
  // a level byte of 3 fails the conversion
  std::string bad = tnef_stream();
  // Added after otherwise valid attributes, so the level byte is what makes the stream fail.
  attribute(bad, 3, 0x0006800Fu, "x");
  // Here the type is a general one and the name is in capitals. The error shows that the file was
  // still taken as TNEF, by its name and without regard to case.
  mfmessage broken(message("application/octet-stream", "WINMAIL.DAT", bad));
  nfmessage nf2;
  EXPECT_EQ(broken.mf2nf(nf2), 0xE0640002u);
  // Empties the stack so that nothing from the failed conversion reaches a later test.
  ZMSTACK_Clear(3);
}

}  // namespace
