// The neutral form to MIME: the header fields, the layouts and the byte form of the output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <regex>

#include "core/mime/mfmessage.h"
#include "mime_test_support.h"
#include "zcom_base.h"

using namespace mimetest;

namespace {

// The common start for most tests here: a sender, a subject and one recipient of kind 1, which the
// writer puts in To. There is no body, date, code page or message_id, so a test sets just the part
// it is about.
nfmessage basic() {
  nfmessage m;
  m.sendername = "Ivan Petrov";
  m.senderaddr = "ivan@example.org";
  m.subject = "Quarterly report";
  m.recips.push_back({"Anna", "anna@example.org", "SMTP", 1});
  return m;
}

void add_file(nfmessage &m, const std::string &name, const std::string &type,
              const std::string &subtype, const std::string &cid, const std::string &data) {
  // ASSERT_EQ returns from this helper only, not from the calling test; after a failed allocation
  // the test goes on without the file.
  nfatt a;
  ASSERT_EQ(a.allocSimple(), 0u);
  a.simple->filename = name;
  a.simple->mimetype = type;
  a.simple->subtype = subtype;
  a.simple->contentid = cid;
  a.simple->data = data;
  m.add_att(a);
}

// Returns a value, so it can use EXPECT_EQ but not ASSERT_EQ, which needs a void function. A
// failed conversion marks the test as failed, and the caller still gets whatever text the writer
// holds.
std::string convert(const nfmessage &m) {
  mfmessage out;
  EXPECT_EQ(out.nf2mf(m), 0u);
  return out.text();
}

std::string field(const std::string &text, const std::string &name) {
  std::string head = header_block(text);
  size_t p = head.find("\r\n" + name + ": ");
  // The first field has no CR LF in front of it, so the search above can't find it and it is
  // compared at offset 0. For "From: " at the start, the value then begins at 0 + 4 + 2 = 6.
  if (head.compare(0, name.size() + 2, name + ": ") == 0) p = 0;
  else if (p == std::string::npos) return "<none>";
  else p += 2;
  size_t start = p + name.size() + 2, end = start;
  while (true) {
    end = head.find("\r\n", end);
    // A line that starts with a space or tab continues the field, so the search moves past this CR
    // LF and looks for the next one.
    if (end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t')) {
      end += 2;
      continue;
    }
    break;
  }
  return head.substr(start, end - start);
}

TEST(Nf2Mf, PlainTextMessageHasTheExactForm) {
  nfmessage m = basic();
  m.textbody = "Hello World";
  m.codepage = 1251;
  std::string text = convert(m);
  std::smatch id;
  // The Message-Id is made by the writer, so it is picked out of the output and put back into the
  // expected text; everything around it is compared byte for byte. A plain body gets no transfer
  // encoding and no line end of its own.
  ASSERT_TRUE(std::regex_search(text, id, message_id_form())) << text;
  EXPECT_EQ(text,
            "From: Ivan Petrov <ivan@example.org>\r\n"
            "Subject: Quarterly report\r\n"
            "To: Anna <anna@example.org>\r\n"
            "Content-Type: text/plain;\r\n  charset=\"windows-1251\"\r\n"
            "MIME-Version: 1.0\r\n"
            "Message-Id: " + id.str() + "\r\n"
            "\r\n"
            "Hello World");
}

TEST(Nf2Mf, BodyWithPunctuationOrLineBreakIsBase64) {
  for (const char *body : {"Hello, World", "Hello\r\nWorld"}) {
    nfmessage m = basic();
    m.textbody = body;
    std::string text = convert(m);
    EXPECT_EQ(field(text, "Content-Transfer-Encoding"), "base64");
    // The loop variable is a char pointer, so one side is made a std::string to compare characters
    // and not addresses. Both bodies are 12 bytes and so give 16 base64 characters without
    // padding, followed by CR LF.
    EXPECT_NE(text.find("\r\n\r\n" + std::string(body == std::string("Hello, World")
                                                     ? "SGVsbG8sIFdvcmxk\r\n"
                                                     : "SGVsbG8NCldvcmxk\r\n")),
              std::string::npos);
  }
}

TEST(Nf2Mf, PlainBodyLongerThanALineIsBase64) {
  nfmessage m = basic();
  // 998 characters is the longest line the mail format allows without its CR LF. Only letters are
  // used, so the length alone decides: 998 goes out as it is, 999 as base64.
  m.textbody = std::string(998, 'a');
  EXPECT_EQ(field(convert(m), "Content-Transfer-Encoding"), "<none>");
  m.textbody += 'a';
  EXPECT_EQ(field(convert(m), "Content-Transfer-Encoding"), "base64");
}

TEST(Nf2Mf, CharsetOfTheBodyCodePage) {
  struct Case {
    uint32_t codepage;
    const char *charset;
  } cases[] = {{1251, "windows-1251"}, {28595, "iso-8859-5"}, {65001, "utf-8"},
               {20866, "koi8-r"},      {0, "koi8-r"},         {28591, "iso-8859-1"}};
  for (const Case &c : cases) {
    nfmessage m = basic();
    m.textbody = "x";
    m.codepage = c.codepage;
    EXPECT_EQ(field(convert(m), "Content-Type"),
              std::string("text/plain;\r\n  charset=\"") + c.charset + "\"");
  }
}

TEST(Nf2Mf, Layouts) {
  const std::string T = "text/plain", H = "text/html";
  struct Case {
    // The flags and counts say what goes into the message: the two bodies, images with a
    // Content-Id, PDF files without one, and embedded messages. The expected string shows
    // containers as type(parts) and an embedded message's own structure in square brackets.
    bool text, html;
    int related, mixed, embedded;
    std::string structure;
  } cases[] = {
      {true, true, 0, 0, 0, "multipart/alternative(" + T + "," + H + ")"},
      {true, false, 0, 0, 0, T},
      {false, true, 0, 0, 0, H},
      {false, false, 0, 1, 0, "multipart/mixed(" + T + ",application/pdf)"},
      {true, false, 0, 1, 1, "multipart/mixed(" + T + ",application/pdf,message/rfc822[" + T + "])"},
      {false, true, 1, 0, 0, "multipart/related(" + H + ",image/png)"},
      {false, true, 1, 1, 0, "multipart/mixed(multipart/related(" + H + ",image/png),application/pdf)"},
      {false, true, 0, 1, 0, "multipart/mixed(" + H + ",application/pdf)"},
      {true, true, 1, 0, 0, "multipart/alternative(" + T + ",multipart/related(" + H + ",image/png))"},
      {true, true, 0, 0, 1, "multipart/mixed(multipart/alternative(" + T + "," + H + "),message/rfc822[" + T + "])"},
      {true, true, 2, 1, 0,
       "multipart/mixed(multipart/alternative(" + T + ",multipart/related(" + H +
           ",image/png,image/png)),application/pdf)"},
      // files with a Content-Id but no HTML body go with the other attachments
      {true, false, 1, 0, 0, "multipart/mixed(" + T + ",image/png)"},
  };
  // The expected nesting runs from the inside out: related holds the HTML and its images,
  // alternative holds the text and that result, mixed holds this and the other attachments. A
  // container appears only when it has something to join, so HTML with one PDF needs just mixed. A
  // message with files but no body still gets a text part in front.
  for (const Case &c : cases) {
    nfmessage m = basic();
    if (c.text) m.textbody = "plain text";
    if (c.html) m.htmlbody = "<p>html</p>";
    // Each image gets its own Content-Id, such as <img0@x> and <img1@x>. With an HTML body this is
    // what takes it into the related container.
    for (int i = 0; i < c.related; ++i)
      add_file(m, "img" + std::to_string(i) + ".png", "image", "png", "<img" + std::to_string(i) + "@x>", "PNG");
    for (int i = 0; i < c.mixed; ++i) add_file(m, "doc.pdf", "application", "pdf", "", "%PDF");
    for (int i = 0; i < c.embedded; ++i) {
      nfatt e;
      ASSERT_EQ(e.allocEmbedded(), 0u);
      e.embedded->textbody = "inner";
      m.add_att(e);
    }
    EXPECT_EQ(structure(convert(m)), c.structure);
  }
}

TEST(Nf2Mf, EmptyMessageAndSkippedElements) {
  nfmessage m;
  std::string text = convert(m);
  EXPECT_EQ(field(text, "From"), "<none>");
  EXPECT_EQ(field(text, "Date"), "<none>");
  EXPECT_EQ(field(text, "Content-Type"), "<none>");
  // Subject is written even when empty, and without a sender it is the first field. "Subject: "
  // and CR LF make the 11 characters compared.
  EXPECT_EQ(text.substr(0, 11), "Subject: \r\n");
  // a list whose elements are all empty counts as a list: a text part with an empty body
  m.atts.emplace_back();
  EXPECT_EQ(structure(convert(m)), "multipart/mixed(text/plain)");
}

TEST(Nf2Mf, ElementWithBothKindsIsRefused) {
  nfmessage m = basic();
  nfatt both;
  ASSERT_EQ(both.allocSimple(), 0u);
  ASSERT_EQ(both.allocEmbedded(), 0u);
  // The element is built inside the list and its parts swapped in, because copying an element that
  // has both parts keeps only the file and the case would be lost. The swap also leaves each part
  // with a single owner.
  m.atts.emplace_back();
  std::swap(m.atts.back().simple, both.simple);
  std::swap(m.atts.back().embedded, both.embedded);
  mfmessage out;
  // Calls nf2mf directly, as convert() expects 0. The code is the Windows "invalid argument"
  // result.
  EXPECT_EQ(out.nf2mf(m), 0x80070057u);
}

TEST(Nf2Mf, LongEncodedSubjectIsThreeFoldedWords) {
  nfmessage m = basic();
  // 80 bytes above ASCII, too many for one encoded word. The message has no code page, yet the
  // subject is labelled windows-1251, while a body without a code page is labelled koi8-r.
  m.subject = std::string(80, '\xCF');
  std::string subject = field(convert(m), "Subject");
  // An encoded word has four question marks, as in =?charset?B?data?=, and base64 data has none,
  // so 12 of them mean three words.
  EXPECT_EQ(std::count(subject.begin(), subject.end(), '?'), 12);
  EXPECT_NE(subject.find("?=\r\n =?windows-1251?B?"), std::string::npos);
  nfmessage plain = basic();
  plain.subject = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
  // An ASCII subject is folded at a space, which stays at the start of the next line, so unfolding
  // gives the text back. The first line is 75 characters with "Subject: "; " nu" would bring it to
  // 78.
  EXPECT_EQ(field(convert(plain), "Subject"),
            "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu\r\n nu xi omicron");
}

TEST(Nf2Mf, AddressFields) {
  nfmessage m = basic();
  m.sendername = "\xC8\xE2\xE0\xED";  // "Иван"
  // Removes the recipient that basic() adds. The kinds below are 1 for To, 2 for Cc and 3 for Bcc,
  // mixed on purpose to show that the writer gathers them by kind.
  m.recips.clear();
  m.recips.push_back({"Bob", "bob@x.org", "SMTP", 2});
  m.recips.push_back({"", "carol@x.org", "SMTP", 1});
  m.recips.push_back({"\xCF\xE5\xF2\xF0\xEE\xE2, \xC8.", "p@x.org", "SMTP", 1});  // "Петров, И."
  m.recips.push_back({"Dan", "dan@x.org", "SMTP", 3});
  m.recips.push_back({"J. Doe", "jd@x.org", "SMTP", 2});
  std::string text = convert(m);
  // Bytes above ASCII turn the name into a Q encoded word, where each becomes = and two hex
  // digits. The address stays outside the word.
  EXPECT_EQ(field(text, "From"), "=?windows-1251?Q?=C8=E2=E0=ED?= <ivan@example.org>");
  // Bob and J. Doe are first and last in the list but share one field, each further recipient on a
  // folded line. The period makes "J. Doe" need quotes.
  EXPECT_EQ(field(text, "Cc"), "Bob <bob@x.org>,\r\n \"J. Doe\" <jd@x.org>");
  // An empty name leaves the address in angle brackets alone. Inside the encoded word the comma is
  // =2C and the space an underscore, so the comma can't be read as the end of an address.
  EXPECT_EQ(field(text, "To"),
            "<carol@x.org>,\r\n =?windows-1251?Q?=CF=E5=F2=F0=EE=E2=2C_=C8=2E?= <p@x.org>");
  EXPECT_EQ(field(text, "Bcc"), "Dan <dan@x.org>");
  // header order: From, Subject, then the address fields in the order of their first recipient
  EXPECT_LT(text.find("\r\nCc: "), text.find("\r\nTo: "));
  EXPECT_LT(text.find("\r\nTo: "), text.find("\r\nBcc: "));
}

TEST(Nf2Mf, DateInTheLocalZone) {
  const char *old = getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  struct Case {
    const char *zone;
    int64_t time;
    const char *text;
  } cases[] = {
      {"Europe/Moscow", 1700000000, "Wed, 15 Nov 2023 01:13:20 +0300 (MSK)"},
      {"America/New_York", 1688169600, "Fri, 30 Jun 2023 20:00:00 -0400 (EDT)"},
      {"UTC", 1000000000, "Sun, 9 Sep 2001 01:46:40 +0000 (UTC)"},
  };
  for (const Case &c : cases) {
    // TZ belongs to the whole process, and tzset makes the C library read the new value before the
    // conversion.
    setenv("TZ", c.zone, 1);
    tzset();
    nfmessage m = basic();
    m.date = c.time;
    // EXPECT_EQ, not ASSERT_EQ, so that a mismatch doesn't leave the test before the zone is put
    // back.
    EXPECT_EQ(field(convert(m), "Date"), c.text);
  }
  // A TZ that was set, even to an empty string, is set again; one that was absent is removed,
  // since the two mean different zones.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Nf2Mf, AttachmentFields) {
  nfmessage m = basic();
  m.textbody = "see attached";
  add_file(m, "report.pdf", "application", "pdf", "", "%PDF-1.4");
  add_file(m, "\xCE\xF2\xF7\xE5\xF2.txt", "text", "plain", "", "x");  // "Отчет.txt"
  add_file(m, "noname", "", "", "", "raw");  // no media type (a TNEF or MAPI source)
  std::string text = convert(m);
  // Checked as one run of text, which fixes the order of the part's fields too. The 8 bytes of
  // data become 12 base64 characters with one = of padding.
  EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n"
                      "Content-Type: application/pdf;\r\n  name=\"report.pdf\"\r\n"
                      "Content-Disposition: attachment;\r\n  filename=\"report.pdf\"\r\n"
                      "\r\n"
                      "JVBERi0xLjQ=\r\n"),
            std::string::npos)
      << text;
  // The encoded word stands inside the quotes of the name parameter. The file name is 9 bytes in
  // windows-1251, which gives 12 base64 characters and no padding.
  EXPECT_NE(text.find("Content-Type: text/plain;\r\n  name=\"=?windows-1251?B?zvL35fIudHh0?=\"\r\n"),
            std::string::npos);
  // An empty type and subtype are replaced on output, so the field is never just a slash.
  EXPECT_NE(text.find("Content-Type: application/octet-stream;\r\n  name=\"noname\""), std::string::npos);
}

TEST(Nf2Mf, InlineFileWithContentId) {
  nfmessage m = basic();
  m.htmlbody = "<img src=cid:a>";
  add_file(m, "a.png", "image", "png", "<a@x>", "PNG");
  std::string text = convert(m);
  // With an HTML body, a file that has a Content-Id is inline and not an attachment, and the id is
  // written with the angle brackets it was given.
  EXPECT_NE(text.find("Content-Type: image/png;\r\n  name=\"a.png\"\r\n"
                      "Content-Id: <a@x>\r\n"
                      "Content-Disposition: inline;\r\n  filename=\"a.png\"\r\n"),
            std::string::npos);
}

TEST(Nf2Mf, MultipartFormAndBoundaries) {
  nfmessage m = basic();
  m.textbody = "t";
  m.htmlbody = "h";
  add_file(m, "a.pdf", "application", "pdf", "", "%PDF");
  std::string text = convert(m);
  std::smatch b;
  std::string ct = field(text, "Content-Type");
  // The search runs in the top Content-Type value only, so it finds the outer boundary and not one
  // from a nested part.
  ASSERT_TRUE(std::regex_search(ct, b, boundary_form())) << ct;
  EXPECT_EQ(ct, "multipart/mixed;\r\n  boundary=\"" + b.str() + "\"");
  // The first delimiter comes straight after the blank line of the header; there is no preamble
  // text.
  EXPECT_NE(text.find("\r\n\r\n--" + b.str() + "\r\n"), std::string::npos);
  // CR LF and two dashes before the boundary, two dashes and CR LF after it: 4 + 4 characters make
  // the 8. Nothing follows the closing line.
  EXPECT_EQ(text.substr(text.size() - b.str().size() - 8), "\r\n--" + b.str() + "--\r\n");
  // the inner container has a boundary of its own
  std::string rest = text.substr(text.find("multipart/alternative"));
  // The text searched begins at the alternative container, so the first boundary found is the
  // inner one. If both were equal, a reader would take the end of the inner container for the end
  // of the outer.
  std::smatch inner;
  ASSERT_TRUE(std::regex_search(rest, inner, boundary_form()));
  EXPECT_NE(inner.str(), b.str());
  // header of a multipart message ends with MIME-Version and Message-Id
  std::string head = header_block(text);
  EXPECT_LT(head.find("Content-Type:"), head.find("MIME-Version: 1.0"));
  EXPECT_LT(head.find("MIME-Version: 1.0"), head.find("Message-Id: <"));
  // every line ends in CR LF
  for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1))
    ASSERT_EQ(text[p - 1], '\r') << p;
}

TEST(Nf2Mf, IdentifiersAreStableAndExistingMessageIdIsKept) {
  nfmessage m = basic();
  m.textbody = "t";
  m.htmlbody = "h";
  add_file(m, "a.pdf", "application", "pdf", "", "%PDF");
  // Two runs over the same message must agree to the last byte, so the boundaries and Message-Id
  // can't come from a clock, a counter or a random source.
  std::string first = convert(m), second = convert(m);
  EXPECT_EQ(first, second);
  nfmessage other = m;
  // One changed letter in the body must change both the boundary and the Message-Id.
  other.textbody = "u";
  std::string third = convert(other);
  std::smatch b1, b3;
  ASSERT_TRUE(std::regex_search(first, b1, boundary_form()));
  ASSERT_TRUE(std::regex_search(third, b3, boundary_form()));
  EXPECT_NE(b1.str(), b3.str());
  EXPECT_NE(field(first, "Message-Id"), field(third, "Message-Id"));
  // A message_id that is already set goes out unchanged, and no new one is made for it.
  m.message_id = "<original@sender.example>";
  EXPECT_EQ(field(convert(m), "Message-Id"), "<original@sender.example>");
}

TEST(Nf2Mf, EmbeddedMessagesNestTwoDeepWithTheirOwnIds) {
  nfmessage m = basic();
  m.textbody = "outer";
  nfatt e1;
  ASSERT_EQ(e1.allocEmbedded(), 0u);
  e1.embedded->subject = "middle";
  e1.embedded->textbody = "middle";
  nfatt e2;
  ASSERT_EQ(e2.allocEmbedded(), 0u);
  e2.embedded->subject = "inner";
  e2.embedded->textbody = "inner";
  // The tree is put together from the inside out, so each message is complete before it is
  // attached to the next.
  e1.embedded->add_att(e2);
  m.add_att(e1);
  std::string text = convert(m);
  EXPECT_EQ(structure(text),
            "multipart/mixed(text/plain,message/rfc822[multipart/mixed(text/plain,message/"
            "rfc822[text/plain])])");
  std::string::difference_type ids = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), message_id_form()), end; it != end; ++it) ++ids;
  // None of the three messages has a message_id, so the writer makes one for the outer, the middle
  // and the inner message.
  EXPECT_EQ(ids, 3);
  // An embedded message is declared 7bit, as base64 isn't allowed for message/rfc822, and has no
  // file name in its disposition.
  EXPECT_NE(text.find("Content-Transfer-Encoding: 7bit\r\nContent-Type: message/rfc822\r\n"
                      "Content-Disposition: attachment\r\n"),
            std::string::npos);
}

TEST(Nf2Mf, HeaderValuesStayOneField) {
  nfmessage m = basic();
  // The line break is part of the value here. Written as it stands, it would end the field and
  // start a Bcc field; the recipient's address below tries the same with X-Injected.
  m.notifhash = "abc\r\nBcc: victim@x.org";
  m.recips.front().address = "anna@example.org>\r\nX-Injected: 1";
  std::string head = header_block(convert(m));
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(head.find("\r\nX-Injected:"), std::string::npos);
  // CR and LF are dropped and the rest stays, so the two halves join into "abcBcc: ...".
  EXPECT_EQ(field(head, "X-TmrNotif-Hash"), "abcBcc: victim@x.org");
}

}  // namespace
