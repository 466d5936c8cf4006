// Messages of a small .eml corpus (Cyrillic subjects and bodies in windows-1251, koi8-r and
// utf-8; text and HTML bodies; a file attachment; an attached message) go .eml -> neutral
// form -> store -> neutral form -> .eml and keep subject, addresses, bodies and attachment
// bytes. Names become the address book's names on the way through the store.
#include <fstream>
#include <sstream>

#include "backends/mapi/mpmessage.h"
#include "book_fixture.h"
#include "core/mime/mfmessage.h"

using namespace mapiwrap;

namespace {

std::string slurp(const std::string &name) {
  std::ifstream in(std::string(ZV_SOURCE_DIR "/tests/backends_mapi/eml/") + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What must survive the store, as one comparable text per message (attachments nested).
std::string summary(const nfmessage &m) {
  std::string s = "subject=" + m.subject + "\nfrom=" + m.senderaddr +
                  "\ncp=" + std::to_string(m.codepage) + "\ntext=" + m.textbody +
                  "\nhtml=" + m.htmlbody;
  for (const auto &r : m.recips) s += "\nrcpt " + std::to_string(r.kind) + " " + r.address;
  for (const auto &a : m.atts) {
    if (a.simple)
      s += "\nfile " + a.simple->filename + " " + a.simple->mimetype + "/" + a.simple->subtype +
           " [" + a.simple->data + "]";
    if (a.embedded) s += "\nmessage {\n" + summary(*a.embedded) + "\n}";
  }
  return s;
}

class MpEmlTest : public MpBookTest {
 protected:
  // The message through the store and back to .eml, parsed again.
  nfmessage through_store(const nfmessage &in) {
    std::string entry;
    {
      mpmessage m(inbox, ab(), nullptr);
      EXPECT_EQ(m.nf2mp(&in), S_OK);
      EXPECT_EQ(m.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
      EXPECT_EQ(m.GetEntryID(entry), S_OK);
    }
    relogon();
    EntryIdBuf id;
    id.FromHex(entry);
    mpmessage m(inbox, ab(), &id);
    nfmessage back;
    EXPECT_EQ(m.mp2nf(&back, 1 << 20), S_OK);
    mfmessage eml;
    EXPECT_EQ(eml.nf2mf(back), 0u);
    mfmessage reread(eml.text());
    nfmessage out;
    EXPECT_EQ(reread.mf2nf(out), 0u);
    return out;
  }
};

TEST_F(MpEmlTest, CorpusKeepsSubjectsAddressesBodiesAndAttachments) {
  const struct {
    const char *file;
    const char *subject;  // windows-1251
    uint32_t codepage;
    size_t atts;
  } corpus[] = {
      {"1-cp1251-text.eml", "\xCE\xF2\xF7\xB8\xF2 \xE7\xE0 \xEA\xE2\xE0\xF0\xF2\xE0\xEB", 1251, 0},
      {"2-koi8r-html.eml", "\xC2\xF1\xF2\xF0\xE5\xF7\xE0 \xE2 \xEF\xFF\xF2\xED\xE8\xF6\xF3", 20866,
       0},
      {"3-utf8-attachment.eml", "\xC4\xEE\xE3\xEE\xE2\xEE\xF0", 65001, 1},
      {"4-attached-message.eml", "Fwd: original", 20127, 1},
  };
  for (const auto &c : corpus) {
    SCOPED_TRACE(c.file);
    mfmessage eml(slurp(c.file));
    nfmessage first;
    ASSERT_EQ(eml.mf2nf(first), 0u);
    ASSERT_EQ(first.subject, c.subject);
    ASSERT_EQ(first.codepage, c.codepage);
    ASSERT_EQ(first.atts.size(), c.atts);
    ASSERT_FALSE(first.textbody.empty());
    const nfmessage last = through_store(first);
    EXPECT_EQ(summary(last), summary(first));
  }
  // Only the missing HTML body of the plain messages is recorded.
  for (const auto &e : stack()) EXPECT_EQ(e, step(0x8004010F, "OpenProperty", "mptext::mp2nf"));
}

}  // namespace
