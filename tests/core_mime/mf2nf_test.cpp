// MIME to the neutral form: header fields, bodies, attachments and the tree walk.
#include <gtest/gtest.h>

#include "core/mime/mfmessage.h"
#include "mime_test_support.h"
#include "zcom_base.h"

using namespace mimetest;

namespace {

// Line ends of the fixtures are written as "\n" and sent as CR LF.
std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

nfmessage parse(const std::string &text) {
  mfmessage m(crlf(text));
  nfmessage nf;
  EXPECT_EQ(m.mf2nf(nf), 0u);
  return nf;
}

TEST(Mf2Nf, HeaderFields) {
  nfmessage nf = parse(
      "From: =?koi8-r?B?6dfBzg==?= <ivan@example.org>, other@example.org\n"
      "To: Anna <anna@example.org>, Team: a@x.org, b@x.org;, <c@x.org>\n"
      "Cc: =?utf-8?B?0J/QtdGC0YA=?= <petr@example.org>\n"
      "Subject: Re: =?koi8-r?B?7sHdxc4=?= =?windows-1251?B?7+Xy8A==?=\n"
      "Date: Tue, 14 Nov 2023 22:13:20 +0300\n"
      "bcc: hidden@example.org\n"
      "X-TmrNotif-Hash: 0123abcd\n"
      "Message-ID: <abc@example.org>\n"
      "\n"
      "body\n");
  EXPECT_EQ(nf.senderaddr, "ivan@example.org");
  EXPECT_EQ(nf.sendername, "\xC8\xE2\xE0\xED");  // "Иван" from KOI8-R
  EXPECT_EQ(nf.senderaddrtype, "SMTP");
  // each encoded word with its own charset: KOI8-R "Нащен", windows-1251 "петр"
  EXPECT_EQ(nf.subject, "Re: \xCD\xE0\xF9\xE5\xED\xEF\xE5\xF2\xF0");
  EXPECT_EQ(nf.date, 1699989200);  // 19:13:20 UTC
  EXPECT_EQ(nf.notifhash, "0123abcd");
  EXPECT_EQ(nf.message_id, "<abc@example.org>");
  ASSERT_EQ(nf.recips.size(), 4u);  // the group's members are skipped
  auto it = nf.recips.begin();
  EXPECT_EQ(it->address, "anna@example.org");
  EXPECT_EQ(it->kind, 1);
  EXPECT_EQ((++it)->address, "c@x.org");
  EXPECT_EQ((++it)->name, "\xCF\xE5\xF2\xF0");  // "Петр" from UTF-8
  EXPECT_EQ(it->kind, 2);
  EXPECT_EQ((++it)->address, "hidden@example.org");
  EXPECT_EQ(it->kind, 3);
}

TEST(Mf2Nf, Koi8QuotedPrintableBody) {
  nfmessage nf = parse(
      "Content-Type: text/plain; charset=KOI8-R\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "=F0=D2=C9=D7=C5=D4\n");
  EXPECT_EQ(nf.textbody, "\xF0\xD2\xC9\xD7\xC5\xD4\r\n");
  EXPECT_EQ(nf.codepage, 20866u);
}

TEST(Mf2Nf, BodyCharsetIsNeverRelabelled) {
  // iso-8859-1 keeps its own code page; an unknown-to-the-table charset goes to UTF-8
  nfmessage latin = parse("Content-Type: text/plain; charset=iso-8859-1\n\ncaf\xE9\n");
  EXPECT_EQ(latin.codepage, 28591u);
  EXPECT_EQ(latin.textbody, "caf\xE9\r\n");
  nfmessage mac = parse("Content-Type: text/plain; charset=macintosh\n\ncaf\x8E\n");
  EXPECT_EQ(mac.codepage, 65001u);
  EXPECT_EQ(mac.textbody, "caf\xC3\xA9\r\n");
  nfmessage none = parse("Subject: x\n\nplain\n");
  EXPECT_EQ(none.codepage, 1251u);
}

TEST(Mf2Nf, Base64BodyLinesBecomeCrlfAndFilesStayExact) {
  nfmessage nf = parse(
      "Content-Type: multipart/mixed; boundary=b\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "bGluZTEKbGluZTIK\n"  // "line1\nline2\n"
      "--b\n"
      "Content-Type: application/octet-stream; name=\"d.bin\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "AApiDQ==\n"  // 00 0A 62 0D
      "--b--\n");
  EXPECT_EQ(nf.textbody, "line1\r\nline2\r\n");
  EXPECT_EQ(nf.codepage, 65001u);
  ASSERT_EQ(nf.atts.size(), 1u);
  EXPECT_EQ(nf.atts.front().simple->data, std::string("\0\nb\r", 4));
  EXPECT_EQ(nf.atts.front().simple->filename, "d.bin");
}

TEST(Mf2Nf, AlternativeWithRelatedImages) {
  nfmessage nf = parse(
      "Content-Type: multipart/alternative; boundary=a\n"
      "\n"
      "--a\n"
      "Content-Type: text/plain; charset=windows-1251\n"
      "\n"
      "plain\n"
      "--a\n"
      "Content-Type: multipart/related; boundary=r\n"
      "\n"
      "--r\n"
      "Content-Type: text/html; charset=windows-1251\n"
      "\n"
      "<img src=cid:i1>\n"
      "--r\n"
      "Content-Type: image/png\n"
      "Content-Id: <i1@x>\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "UE5H\n"
      "--r--\n"
      "--a--\n");
  EXPECT_EQ(nf.textbody, "plain");
  EXPECT_EQ(nf.htmlbody, "<img src=cid:i1>");
  ASSERT_EQ(nf.atts.size(), 1u);
  EXPECT_EQ(nf.atts.front().simple->contentid, "<i1@x>");
  EXPECT_EQ(nf.atts.front().simple->mimetype, "image");
  EXPECT_EQ(nf.atts.front().simple->data, "PNG");
}

TEST(Mf2Nf, NothingIsLost) {
  // second plain part, text/calendar, message/delivery-status, a plain part marked as an
  // attachment and a lone HTML part in a mixed message all stay as files
  nfmessage nf = parse(
      "Content-Type: multipart/mixed; boundary=b\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain\n\nfirst\n"
      "--b\n"
      "Content-Type: text/plain\n\nsecond\n"
      "--b\n"
      "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\n"
      "--b\n"
      "Content-Type: message/delivery-status\n\nReporting-MTA: dns; x\n"
      "--b\n"
      "Content-Type: text/plain\nContent-Disposition: attachment; filename=n.txt\n\nnote\n"
      "--b\n"
      "Content-Type: text/html\n\n<b>x</b>\n"
      "--b--\n");
  EXPECT_EQ(nf.textbody, "first");
  EXPECT_TRUE(nf.htmlbody.empty());
  std::vector<std::string> data;
  for (const nfatt &a : nf.atts)
    data.push_back(a.simple->mimetype + "/" + a.simple->subtype + ":" + a.simple->data);
  EXPECT_EQ(data, (std::vector<std::string>{"text/plain:second", "text/calendar:BEGIN:VCALENDAR",
                                            "text/plain:Reporting-MTA: dns; x", "text/plain:note",
                                            "text/html:<b>x</b>"}));
}

TEST(Mf2Nf, HtmlOnlyMessageIsTheHtmlBody) {
  nfmessage nf = parse("Content-Type: text/html; charset=utf-8\n\n<p>hi</p>\n");
  EXPECT_EQ(nf.htmlbody, "<p>hi</p>\r\n");
  EXPECT_TRUE(nf.atts.empty());
}

TEST(Mf2Nf, BodiesOfDifferentCharsetsShareOneCodePage) {
  nfmessage nf = parse(
      "Content-Type: multipart/alternative; boundary=a\n\n"
      "--a\nContent-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4\n"
      "--a\nContent-Type: text/html; "
      "charset=utf-8\n\n<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p>\n"
      "--a--\n");
  EXPECT_EQ(nf.codepage, 20866u);
  EXPECT_EQ(nf.htmlbody, "<p>\xF0\xD2\xC9\xD7\xC5\xD4</p>");  // "Привет" in KOI8-R
}

TEST(Mf2Nf, FileNames) {
  nfmessage nf = parse(
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: application/pdf; name=\"by-name.pdf\"\n"
      "Content-Disposition: attachment; filename=\"by-filename.pdf\"\n\nx\n"
      "--b\nContent-Type: application/pdf\n"
      "Content-Disposition: attachment; filename*=utf-8''%D0%9E%D1%82%D1%87%D0%B5%D1%82.pdf\n\ny\n"
      "--b\nContent-Type: application/pdf; name=\"=?koi8-r?B?79TexdQ=?=.pdf\"\n\nz\n"
      "--b\nContent-Type: application/octet-stream; name=u.bin\n"
      "Content-Transfer-Encoding: x-uuencode\n\n"
      "begin 644 u.bin\n#86)C\n`\nend\n"
      "--b--\n");
  ASSERT_EQ(nf.atts.size(), 4u);
  auto it = nf.atts.begin();
  EXPECT_EQ(it->simple->filename, "by-filename.pdf");
  EXPECT_EQ((++it)->simple->filename, "\xCE\xF2\xF7\xE5\xF2.pdf");  // RFC 2231, UTF-8
  EXPECT_EQ((++it)->simple->filename, "\xCE\xF2\xF7\xE5\xF2.pdf");  // encoded word, KOI8-R
  EXPECT_EQ((++it)->simple->data, "abc");                           // uudecoded
}

TEST(Mf2Nf, EmbeddedMessagesAndOtherMessageKinds) {
  nfmessage nf = parse(
      "Subject: outer\n"
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\nouter body\n"
      "--b\nContent-Type: message/rfc822\n\n"
      "Subject: inner\nFrom: in@x.org\n\ninner body\n"
      "--b--\n");
  ASSERT_EQ(nf.atts.size(), 1u);
  ASSERT_NE(nf.atts.front().embedded, nullptr);
  EXPECT_EQ(nf.atts.front().embedded->subject, "inner");
  EXPECT_EQ(nf.atts.front().embedded->senderaddr, "in@x.org");
  EXPECT_EQ(nf.atts.front().embedded->textbody, "inner body");
}

TEST(Mf2Nf, TnefWithBadSignatureStaysAFile) {
  nfmessage nf = parse(
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: application/ms-tnef; name=winmail.dat\n"
      "Content-Transfer-Encoding: base64\n\nAAAAAAAAAA==\n"
      "--b--\n");
  ASSERT_EQ(nf.atts.size(), 1u);
  EXPECT_EQ(nf.atts.front().simple->filename, "winmail.dat");
}

TEST(Mf2Nf, ReadFileOfMissingFileRecordsTheStep) {
  ZMSTACK_Clear(3);
  EXPECT_EQ(mfmessage::read_file("/nonexistent/dir/m.eml"), "");
  int32_t count = 0;
  ErrorEntry *entries = nullptr;
  ZMSTACK_Read(ZMSTACK_LOG, &count, &entries, nullptr, nullptr);
  ASSERT_GE(count, 1);
  // the reader's own entries come first, then the step of read_file
  const ErrorEntry &last = entries[count - 1];
  EXPECT_EQ(last.code, 0xE0640002u);
  ASSERT_NE(last.text, nullptr);
  EXPECT_NE(std::string(last.text).find("KXCOM_ReadFileEx(/nonexistent/dir/m.eml)"),
            std::string::npos)
      << last.text;
  EXPECT_NE(std::string(last.text).find("read_file"), std::string::npos);
  ZMSTACK_Clear(3);
  EXPECT_EQ(mfmessage::read_file(""), "");
}

TEST(Mf2Nf, WriteFileWritesTheAssembledText) {
  nfmessage nf;
  nf.textbody = "abc";
  mfmessage out;
  ASSERT_EQ(out.nf2mf(nf), 0u);
  EXPECT_EQ(out.write_file(""), 0x80070057u);
  std::string path = std::string(ZV_BINARY_DIR) + "/core_mime_write.eml";
  ASSERT_EQ(out.write_file(path), 0u);
  EXPECT_EQ(slurp(path), out.text());
  remove(path.c_str());
}

}  // namespace

// Mail clients fold long subjects, names and file names into several base64 words of one
// charset, each padded with "="; every word counts, and a character split between two words
// comes out whole.
TEST(Mf2Nf, PaddedEncodedWordsOfOneCharsetAreAllDecoded) {
  nfmessage nf = parse(
      "From: =?utf-8?B?0JA=?= =?utf-8?B?0LvQuNGB0LA=?= <alice@example.org>\n"
      "To: =?koi8-r?B?4g==?= =?koi8-r?B?zw==?= =?koi8-r?B?wg==?= <bob@example.org>\n"
      "Subject: =?utf-8?b?0JLQu9C+0LbQtdC90LjRjyDQuCDRgtC+0YfQutC4IFQxIOKAlCDQv9GA?=\n"
      " =?utf-8?b?0L7QstC10YDQutCwINC00LvQuNC90L3QvtC5INGC0LXQvNGLINC/0LjRgdGM0Lw=?=\n"
      " =?utf-8?b?0LAg0YEg0LrQuNGA0LjQu9C70LjRhtC10Lkg0Lgg0LXRidGRINC90LXQvNC90L4=?=\n"
      " =?utf-8?b?0LPQviDRgtC10LrRgdGC0LA=?= =?utf-8?B?0Lg=?= =?utf-8?B?0A==?= =?utf-8?B?uQ==?=\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain\n"
      "\n"
      "body\n"
      "--b\n"
      "Content-Type: application/octet-stream; name=\"=?utf-8?B?0J4=?= =?utf-8?B?0YIu?=\"\n"
      "Content-Disposition: attachment;\n"
      " filename=\"=?utf-8?B?0J7RgtGH0ZE=?= =?utf-8?B?0YIudHh0?=\"\n"
      "\n"
      "x\n"
      "--b\n"
      "Content-Type: application/octet-stream; name=\"=?utf-8?B?0J4=?= =?utf-8?B?0YIu?=\"\n"
      "\n"
      "y\n"
      "--b--\n");
  // "Вложения и точки T1 — проверка длинной темы письма с кириллицей и ещё немного текста"
  // and "ий", whose "й" is split between the last two words.
  EXPECT_EQ(nf.subject,
            "\xC2\xEB\xEE\xE6\xE5\xED\xE8\xFF \xE8 \xF2\xEE\xF7\xEA\xE8 T1 \x97 "
            "\xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE0 \xE4\xEB\xE8\xED\xED\xEE\xE9 \xF2\xE5\xEC\xFB "
            "\xEF\xE8\xF1\xFC\xEC\xE0 \xF1 \xEA\xE8\xF0\xE8\xEB\xEB\xE8\xF6\xE5\xE9 \xE8 "
            "\xE5\xF9\xB8 \xED\xE5\xEC\xED\xEE\xE3\xEE \xF2\xE5\xEA\xF1\xF2\xE0\xE8\xE9");
  EXPECT_EQ(nf.sendername, "\xC0\xEB\xE8\xF1\xE0");  // "Алиса"
  ASSERT_EQ(nf.recips.size(), 1u);
  EXPECT_EQ(nf.recips.front().name, "\xC1\xEE\xE1");  // "Боб" from KOI8-R
  ASSERT_EQ(nf.atts.size(), 2u);
  EXPECT_EQ(nf.atts.front().simple->filename, "\xCE\xF2\xF7\xB8\xF2.txt");  // "Отчёт.txt"
  EXPECT_EQ(nf.atts.back().simple->filename, "\xCE\xF2.");  // from the Content-Type name
}

// A header address is taken as written where it is ASCII: a domain in its ASCII form
// ("xn--...") stays so, for it is what certificates, envelope addresses and the outgoing
// headers hold. An address written in 8 bits comes in windows-1251, as every text of the
// neutral form, unless windows-1251 lacks one of its characters (then it stays UTF-8, whole).
TEST(Mf2Nf, HeaderAddressesKeepTheirWrittenForm) {
  const struct {
    const char *written;
    const char *address;
  } cases[] = {
      {"ivan@xn--e1afmkfd.xn--p1ai", "ivan@xn--e1afmkfd.xn--p1ai"},
      {"u@xn--80ak6aa92e.com", "u@xn--80ak6aa92e.com"},
      {"Ivan@Example.ORG", "Ivan@Example.ORG"},
      {"ivan@XN--E1AFMKFD.XN--P1AI", "ivan@XN--E1AFMKFD.XN--P1AI"},
      // "иван" in UTF-8: kept as written (the writer puts it back as it is)
      {"\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@example.org",
       "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@example.org"},
      // a domain written in 8 bits that has no ASCII form: kept as written
      {"u@M$\xD0\x9A+f", "u@M$\xD0\x9A+f"},
      // "用户": no windows-1251 bytes
      {"\xE7\x94\xA8\xE6\x88\xB7@example.org", "\xE7\x94\xA8\xE6\x88\xB7@example.org"},
      // "пример.рф" written in UTF-8: the domain in its ASCII form
      {"ivan@\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
       "ivan@xn--e1afmkfd.xn--p1ai"},
  };
  for (const auto &c : cases) {
    const std::string written = c.written;
    nfmessage nf = parse("From: Ivan <" + written + ">\nTo: " + written + ", =?utf-8?B?0JA=?= <" +
                         written + ">\n\nbody\n");
    EXPECT_EQ(nf.senderaddr, c.address) << written;
    ASSERT_EQ(nf.recips.size(), 2u) << written;
    for (const nfrecipient &r : nf.recips) EXPECT_EQ(r.address, c.address) << written;
    // What the writer makes of them reads back the same.
    mfmessage out;
    ASSERT_EQ(out.nf2mf(nf), 0u) << written;
    nfmessage again;
    ASSERT_EQ(mfmessage(out.text()).mf2nf(again), 0u) << written;
    EXPECT_EQ(again.senderaddr, c.address) << written;
    ASSERT_EQ(again.recips.size(), 2u) << written;
    for (const nfrecipient &r : again.recips) EXPECT_EQ(r.address, c.address) << written;
  }
}
