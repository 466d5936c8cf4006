// Packages of the encoder checked with outside tools: openssl cms opens the envelope for
// every recipient and verifies the detached signature over the hash stream and every
// attachment signature record; Python's email package parses the inner package.
#include <gtest/gtest.h>
#include <unistd.h>

#include "smime_fixture.h"
#include "text_codings.h"

using namespace smime_test;

namespace {

// Runs each message shape through one parameterised test: build the items, encode them signed and
// encrypted, decrypt with each recipient's key, split the result into files and verify the
// signatures found there. A table pairs each builder function with the part tree and the record
// count it must give, so a new shape needs a builder and a row. The steps depend on each other
// through files in the user's workspace, which is why most of them stop the test on failure. A
// separate test envelopes a message that was signed beforehand.
struct Case {
  const char *name;
  void (*build)(Items &);
  const char *tree;  // expected tree of the inner package
  int records;       // attachment signature records expected
};

void plain(Items &m) { standard_headers(m.begin()).body("Hello, Bob.\r\n").end(); }

// The HTML body gets no part of its own: the expected tree is the same as for the plain message.
void html(Items &m) { standard_headers(m.begin()).body("Hello\r\n").html("<p>Hello</p>").end(); }

void attachments(Items &m) {
  standard_headers(m.begin())
      .body("See the files.\r\n")
      .attachment("report.pdf", std::string(5000, 'r') + "end", 3)
      .attachment("\xCF\xEB\xE0\xED.txt", "plan\r\n", 7, 1, "cid-1@test")  // "План.txt"
      .end();
}

// Each of the three levels has one attachment, so each has its own record file with a single
// record, three in all.
void nested(Items &m) {
  standard_headers(m.begin())
      .body("Forwarding.\r\n")
      .attachment("top.bin", "top level")
      .begin_nested(2)
      .address(MHD_FROM, "SMTP", "Carol", "carol@test.local")
      .subject("Inner one")
      .attachment("one.bin", "level one")
      .begin_nested(4)
      .address(MHD_FROM, "EX", "Dave", "dave@corp")
      .subject("Inner two")
      .attachment("two.bin", "level two")
      .end_nested()
      .end_nested()
      .end();
}

// Attachments and nested messages come first in a level, then the generated message text, the
// record file and the readable text. A level without attachments has no record file. Lengths of
// attachments are exact: 5000 letters and "end" make 5003.
const Case kCases[] = {
    {"plain", plain,
     "multipart/mixed\n"
     "  application/octet-stream name=$Tamrel-Message$.txt length=*\n"
     "  text/plain\n",
     0},
    {"html", html,
     "multipart/mixed\n"
     "  application/octet-stream name=$Tamrel-Message$.txt length=*\n"
     "  text/plain\n",
     0},
    {"attachments", attachments,
     "multipart/mixed\n"
     "  application/octet-stream name=report.pdf length=5003\n"
     "  application/octet-stream name=\u041F\u043B\u0430\u043D.txt length=6\n"  // printed as UTF-8
     "  application/octet-stream name=$Tamrel-Message$.txt length=*\n"
     "  application/octet-stream name=TMRSIGN.TMS length=*\n"
     "  text/plain\n",
     2},
    {"nested", nested,
     "multipart/mixed\n"
     "  application/octet-stream name=top.bin length=9\n"
     "  message/rfc822\n"
     "    multipart/mixed\n"
     "      application/octet-stream name=one.bin length=9\n"
     "      message/rfc822\n"
     "        multipart/mixed\n"
     "          application/octet-stream name=two.bin length=9\n"
     "          application/octet-stream name=$Tamrel-Message$.txt length=*\n"
     "          application/octet-stream name=TMRSIGN.TMS length=*\n"
     "          text/plain\n"
     "      application/octet-stream name=$Tamrel-Message$.txt length=*\n"
     "      application/octet-stream name=TMRSIGN.TMS length=*\n"
     "      text/plain\n"
     "  application/octet-stream name=$Tamrel-Message$.txt length=*\n"
     "  application/octet-stream name=TMRSIGN.TMS length=*\n"
     "  text/plain\n",
     3},
};

// The tree with the lengths of the generated texts replaced by "*".
std::string normalise_tree(const std::string &tree) {
  std::string out;
  size_t pos = 0;
  while (pos < tree.size()) {
    size_t end = tree.find('\n', pos);
    if (end == std::string::npos) end = tree.size();
    std::string line = tree.substr(pos, end - pos);
    // Record lines are left out of the comparison because they are counted and verified
    // separately. A rfind at position 0 tests just the start of the line.
    if (line.rfind("record ", 0) != 0 && line.rfind("carried ", 0) != 0) {
      if ((line.find("$Tamrel-Message$") != std::string::npos ||
           line.find("TMRSIGN.TMS") != std::string::npos) &&
          line.find("length=") != std::string::npos)
        line = line.substr(0, line.find("length=")) + "length=*";
      out += line + "\n";
    }
    // This may step one past the end after a last line without a line feed; the loop condition
    // then ends the loop.
    pos = end + 1;
  }
  return out;
}

std::string verify_cmd(const std::string &sig, const std::string &content) {
  crypto_test::Pki &pki = crypto_test::Pki::get();
  // The lambda runs once, on the first call, and later calls reuse the path. Root and intermediate
  // go into one file because -CAfile takes a single one.
  static const std::string ca = [&pki] {
    // One file per process: tests run in parallel, and a file another process is rewriting
    // would be read half-written.
    std::string path = std::string(ZV_BINARY_DIR) + "/tests/smime_encoder_ca." +
                       std::to_string(::getpid()) + ".pem";
    pki.sh("cat " + pki.pem("root") + " " + pki.pem("ica") + " >" + path);
    return path;
  }();
  // -binary keeps openssl from converting line ends in the content, which would change the signed
  // bytes. The signature is detached, so the content is named separately.
  return "openssl cms -verify -binary -inform DER -in " + sig + " -content " + content +
         " -certfile " + pki.pem("alice") + " -CAfile " + ca + " -out /dev/null 2>/dev/null";
}

class Interop : public ::testing::TestWithParam<Case> {};

TEST_P(Interop, EveryRecipientOpensAndSignaturesVerify) {
  const Case &c = GetParam();
  SmimeUser u;
  Items items;
  c.build(items);
  int rc = -2;
  MHA_SMIME *record = nullptr;
  std::string pkg = u.encode(items, MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA, &rc, &record);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  EXPECT_STREQ(record->ContentType, "application/octet-stream");
  // Taken before the record is freed, since the hash bytes belong to it; the text is compared
  // again further down.
  std::string hash_text = smime::hash_to_text(record->Hash, record->LengthHash);
  EXPECT_EQ(record->LengthHash, 32u);
  MHA_smime_free(u.ctx, record);
  EXPECT_NE(pkg.find("X-Message-Hash: " + hash_text + "\r\n"), std::string::npos);
  std::string path = write_temp(u.ws, "package.eml", pkg);
  crypto_test::Pki &pki = crypto_test::Pki::get();

  std::string first;
  // Alice is the sender and must be able to open her own message too. The first plaintext is kept,
  // and the other two must equal it.
  for (const char *who : {"alice", "bob", "ex"}) {
    std::string out = u.ws.file(std::string("dec_") + who);
    ASSERT_EQ(pki.sh("openssl cms -decrypt -inform SMIME -in " + path + " -recip " + pki.pem(who) +
                     " -inkey " + pki.key(who) + " -out " + out),
              0)
        << who;
    std::string text = read_text(out);
    if (first.empty()) first = text;
    EXPECT_EQ(text, first) << who;
  }
  ASSERT_EQ(first.rfind("MIME-Version: 1.0\r\nContent-Type: multipart/signed;\r\n", 0), 0u);

  std::string dir = u.ws.file("split");
  int status = -1;
  // The split writes signature.der, hashstream and the numbered record files that the checks below
  // read by name.
  std::string tree = tool("split " + u.ws.file("dec_alice") + " " + dir, &status);
  ASSERT_EQ(status, 0) << tree;
  EXPECT_EQ(normalise_tree(tree), c.tree) << tree;
  EXPECT_EQ(pki.sh(verify_cmd(dir + "/signature.der", dir + "/hashstream")), 0);
  // The hash in the headers is the GOST R 34.11-94 hash of the same stream (the provider hash).
  std::string dgst = u.ws.file("dgst");
  ASSERT_EQ(pki.sh("openssl dgst -md_gost94 -binary -out " + dgst + " " + dir + "/hashstream"), 0);
  std::string raw = read_text(dgst);
  EXPECT_EQ(smime::hash_to_text(reinterpret_cast<const uint8_t *>(raw.data()), raw.size()),
            hash_text);

  int records = 0;
  // Searches the raw tree, since normalise_tree drops these lines. The counter is raised before
  // use because the files are numbered from 1 in the order of the lines.
  for (size_t pos = tree.find("record "); pos != std::string::npos;
       pos = tree.find("record ", pos + 1)) {
    ++records;
    std::string base = dir + "/records/" + std::to_string(records);
    EXPECT_GT(read_text(base + ".dat").size(), 0u) << records;
    EXPECT_EQ(pki.sh(verify_cmd(base + ".sig", base + ".dat")), 0) << "record " << records;
  }
  EXPECT_EQ(records, c.records) << tree;
  // Messages without attachments have no records and so no signer line to look for.
  if (records > 0) {
    EXPECT_NE(tree.find("Signer-Type-Address=SMTP Signer-Address=alice@test.local"),
              std::string::npos)
        << tree;
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, Interop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// A ready MIME message (already signed elsewhere) is enveloped as it is: the recipients get
// its bytes from the last counted "MIME-Version: 1.0" line on, and the envelope carries its
// hash text.
TEST(ReadyMime, EnvelopedAsGivenFromTheLastMimeVersionLine) {
  SmimeUser u;
  const std::string hash = "0A 1B 2C 3D";
  const std::string signed_text =
      "MIME-Version: 1.0\r\nContent-Type: multipart/signed;\r\n boundary=\"b\"\r\n\r\n--b\r\n"
      "X-Message-Hash: " +
      hash + "\r\n\r\n--b--\r\n";
  // The signed text begins with its own "MIME-Version: 1.0" line, so the message holds two. The
  // "Received:" line and the first version line must not reach the recipient.
  const std::string message = "Received: by relay\r\nMIME-Version: 1.0\r\n" + signed_text;
  Items items;
  items.begin()
      .address(MHD_FROM, "SMTP", "Alice", "alice@test.local")
      .address(MHD_TO, "SMTP", "Bob", "bob@test.local")
      .mime(message)
      .end();
  int rc = -2;
  MHA_SMIME *record = nullptr;
  std::string pkg =
      u.encode(items, MHD_ENCRYPTED_DATA | MHD_READY_MIME | MHD_STRIP_MIME_VERSION, &rc, &record);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  // The hash is read from the message's own line, not computed: "0A 1B 2C 3D" gives 4 bytes, where
  // a computed one has 32.
  EXPECT_EQ(record->LengthHash, 4u);
  EXPECT_EQ(smime::hash_to_text(record->Hash, record->LengthHash), hash);
  MHA_smime_free(u.ctx, record);
  // Marked as signed although the flags do not ask for signing, because the ready message already
  // carries a signature.
  EXPECT_NE(pkg.find("X-Signed: 1\r\n"), std::string::npos);
  EXPECT_NE(pkg.find("X-Message-Hash: " + hash + "\r\n"), std::string::npos);
  std::string path = write_temp(u.ws, "ready.eml", pkg);
  crypto_test::Pki &pki = crypto_test::Pki::get();
  std::string out = u.ws.file("ready.dec");
  ASSERT_EQ(pki.sh("openssl cms -decrypt -inform SMIME -in " + path + " -recip " + pki.pem("bob") +
                   " -inkey " + pki.key("bob") + " -out " + out),
            0);
  EXPECT_EQ(read_text(out), signed_text.substr(0));
}

}  // namespace
