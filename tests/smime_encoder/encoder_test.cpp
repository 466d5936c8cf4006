// Encoder behaviour on a fixed clock: golden packages, flags, nesting, unsafe texts, Bcc,
// failure states.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "smime_fixture.h"
#include "text_codings.h"
#include "tmr_conf.h"
#include "zcom.h"

using namespace smime_test;

namespace {

// Drives the encoder through whole messages and inspects the resulting package text. A test builds
// a list of items, gives it to a user object together with flags, and gets back the package and a
// return code; two tests call the init, add and final steps themselves to see the state between
// items. Configuration is changed through the same user object, so one test can compare several
// settings on one context. Small helpers cut parts out of a package and mask what differs between
// runs before the text is compared with a golden file.
const std::string kGoldenDir = std::string(ZV_SOURCE_DIR) + "/tests/smime_encoder/golden/";

// Compares text with a golden file; ZV_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string &name, const std::string &text) {
  std::string path = kGoldenDir + name;
  // Being set is enough, whatever the value, even an empty one. In this mode nothing is compared,
  // so the test passes with any output.
  if (getenv("ZV_UPDATE_GOLDEN") != nullptr) {
    // Binary mode keeps the CRLF line ends as they are. The temporary stream is closed at the end
    // of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::string golden = read_text(path);
  // ASSERT leaves just this helper, not the calling test. An empty golden file is reported in the
  // same way as a missing one.
  ASSERT_FALSE(golden.empty()) << "missing golden file " << path;
  EXPECT_EQ(text, golden) << name;
}

// Puts the unusual shapes into one message: two plain bodies beside an HTML one, an attachment
// without a name, a name longer than the 30 bytes of one encoded word, and a nested message whose
// sender has an "ex" address instead of an SMTP one.
void full_message(Items &m) {
  standard_headers(m.begin())
      .body("First body\r\n")
      .body("Body of the message\r\n")
      .html("<p>Hello</p>")
      .attachment("report.pdf", "%PDF-1.4 test", 3, 1, "cid-1@test")
      .attachment("", "no name", 5)
      .attachment(
          "\xCF\xEB\xE0\xED \xEF\xF0\xEE\xE5\xEA\xF2\xE0 \xED\xE0 \xF1\xEB\xE5\xE4\xF3\xFE"
          "\xF9\xE8\xE9 \xE3\xEE\xE4 2020-2021.txt",  // a 40-byte Russian name
          "plan", 6)
      .begin_nested(9)
      .address(MHD_FROM, "ex", "Carol", "/o=corp/cn=carol")
      .address(MHD_TO, "SMTP", "", "dave@test.local")
      .subject("Inner")
      .attachment("inner.bin", "inner data")
      .end_nested()
      .end();
}

// The bytes of the last part named name (binary transfer) in a package: for a record file,
// the main level's.
std::string binary_part(const std::string &pkg, const std::string &name) {
  // Names stand in the package as hex text, so upper and lower case give different headers:
  // "TMRSIGN.TMS" does not match "tmrsign.tms". The search runs from the end because nested levels
  // come before the main level's own generated parts.
  size_t at = pkg.rfind("X-Attachment-Name: " + smime::hex_encode_name(name) + "\r\n");
  // A missing part and an empty one both give an empty string, so callers that need the part must
  // check for content.
  if (at == std::string::npos) return std::string();
  // The length header stands above the name header, hence the backward search. The 21 added next
  // is the size of "X-Attachment-Length: ", and stoul stops at the CR.
  size_t len_at = pkg.rfind("X-Attachment-Length: ", at);
  size_t n = std::stoul(pkg.substr(len_at + 21));
  size_t start = pkg.find("\r\n\r\n", at) + 4;
  // The part is cut by its stated length, not by looking for a boundary, since binary data may
  // contain any bytes.
  return pkg.substr(start, n);
}

// Records with every signature and its length replaced by "<n>" and "<signature>": the
// signature's size follows the test certificate inside it, which is made anew for each run.
std::string mask_signatures(const std::string &records) {
  std::string out;
  size_t pos = 0;
  while (pos < records.size()) {
    // "Length-Sign:3" does not match here, as a digit and not a line end follows its colon. So the
    // hit is the line just before the signature bytes, and the nearest "Length-Sign:" before it
    // belongs to the same record.
    size_t sign = records.find("Sign:\r\n", pos);
    if (sign == std::string::npos) break;
    size_t len_at = records.rfind("Length-Sign:", sign);
    size_t n = std::stoul(records.substr(len_at + 12));
    out += records.substr(pos, len_at + 12 - pos) + "<n>\r\nSign:\r\n<signature>";
    // Steps over the 7 characters of "Sign:\r\n" and the n signature bytes, so that signature
    // bytes are not searched for field names. With "Length-Sign:3", "Sign:" and "abc", the next
    // search starts right after the "c".
    pos = sign + 7 + n;
  }
  // The position is limited to the size because substr throws when it starts beyond the end, which
  // a length larger than the remaining text would cause.
  return out + records.substr(pos < records.size() ? pos : records.size());
}

// The text with the base64 lines after "header" (up to the next boundary line) replaced.
std::string mask_body_after(std::string text, const std::string &header) {
  size_t at = text.find(header);
  if (at == std::string::npos) return text;
  size_t start = text.find("\r\n\r\n", at) + 4;
  size_t end = text.find("\r\n--", start);
  if (end == std::string::npos) end = text.size();
  // The value is taken to begin right after the header text, so callers must pass the colon and
  // the blank too.
  size_t value = at + header.size();
  size_t value_end = text.find("\r\n", value);
  // The body is replaced first because it lies behind the header value; the other order would
  // shift start and end before they are used.
  text.replace(start, end - start, "<body>");
  text.replace(value, value_end - value, "<n>");
  return text;
}

TEST(Golden, InnerPackageWithoutSignOrEnvelope) {
  SmimeUser u;
  Items m;
  full_message(m);
  // -2 is neither the 0 of success nor the -1 of failure, so a code that was not written shows up.
  int rc = -2;
  MHA_SMIME *record = nullptr;
  std::string pkg = u.encode(m, 0, &rc, &record);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  // Without signing or encryption there is no outer layer and the content type stays empty, yet
  // the hash is still computed and has its 32 bytes.
  EXPECT_STREQ(record->ContentType, "");
  EXPECT_EQ(record->LengthHash, 32u);
  MHA_smime_free(u.ctx, record);
  expect_golden("inner_package.eml", pkg);
  // Compression is accepted and has no effect.
  EXPECT_EQ(u.encode(m, MHD_COMPRESSED_DATA, &rc), pkg);
}

TEST(Golden, SignedAndEnvelopedLayers) {
  SmimeUser u({{"OutputMessageFlags", 0x10000}});  // binary transfer: records readable
  Items m;
  full_message(m);
  int rc = -2;
  std::string signed_pkg = u.encode(m, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  std::string records = binary_part(signed_pkg, "TMRSIGN.TMS");
  expect_golden("records_level0.tms", mask_signatures(records));
  Items plain;
  standard_headers(plain.begin()).body("Hi\r\n").end();
  // Back to base64 transfer for the next two packages: base64 lines cannot hold "--", so the
  // masking finds the true end of the body.
  u.set("OutputMessageFlags", 0);
  std::string sig_only = u.encode(plain, MHD_SIGNED_DATA | MHD_CONFIRM_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  expect_golden("signed_layer.eml", mask_body_after(sig_only, "X-Signature-Length: "));
  // The envelope wraps a signature that is made anew for each run, so its whole body is masked and
  // the golden file pins the headers.
  std::string env = u.encode(
      plain, MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA | MHD_CONFIRM_DATA | MHD_COMPRESSED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  expect_golden("enveloped_header.eml", mask_body_after(env, "X-Crypt-Length: "));
}

TEST(Encoder, SignOnlySignatureLengthMatches) {
  SmimeUser u;
  Items m;
  standard_headers(m.begin()).body("Hi\r\n").end();
  int rc = -2;
  MHA_SMIME *record = nullptr;
  std::string pkg = u.encode(m, MHD_SIGNED_DATA, &rc, &record);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(record->ContentType, "multipart/signed");
  MHA_smime_free(u.ctx, record);
  ASSERT_EQ(pkg.rfind("MIME-Version: 1.0\r\n", 0), 0u);
  size_t at = pkg.find("X-Signature-Length: ");
  size_t n = std::stoul(pkg.substr(at + 20));
  size_t start = pkg.find("\r\n\r\n", at) + 4;
  size_t end = pkg.find("\r\n--", start);
  // The header counts the decoded signature bytes, not the longer base64 text. For 3 bytes it
  // would say 3, though 4 characters are written.
  EXPECT_EQ(smime::base64_decode(pkg.substr(start, end - start)).size(), n);
}

TEST(Encoder, BinaryTransferGivesExactLengths) {
  SmimeUser u({{"OutputMessageFlags", 0x10000}});
  Items m;
  standard_headers(m.begin()).body("Hi\r\n").end();
  int rc = -2;
  std::string pkg = u.encode(m, MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  EXPECT_NE(pkg.find("Content-Transfer-Encoding: binary\r\n"), std::string::npos);
  size_t at = pkg.find("X-Crypt-Length: ");
  size_t n = std::stoul(pkg.substr(at + 16));
  // The encrypted data runs to the very end of the package, with no line end or boundary behind
  // it, so the rest of the text must be exactly n bytes.
  EXPECT_EQ(pkg.size() - (pkg.find("\r\n\r\n", at) + 4), n);
  // A later encode with the key missing keeps binary transfer.
  std::string cfg = read_text(u.ws.config());
  size_t line = cfg.find("OutputMessageFlags");
  ASSERT_NE(line, std::string::npos);
  // Erases the whole line with its line feed, so the key is truly absent and not just set to zero;
  // a zero would switch binary transfer off.
  cfg.erase(line, cfg.find('\n', line) + 1 - line);
  write_temp(u.ws, "tmrdrq.cfg", cfg);
  std::string again = u.encode(m, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  EXPECT_NE(again.find("Content-Transfer-Encoding: binary\r\n"), std::string::npos);
}

// Adding the sign bits must not carry into the ready-MIME bit: 0x41 | 0x42 is 0x43.
TEST(Encoder, SignEncryptedMessagesCombinesFlagsWithOr) {
  SmimeUser u({{"OutputMessageFlags", 0x800}});
  Items m;
  standard_headers(m.begin()).attachment("a.bin", "abc").end();
  int rc = -2;
  // Both operands share the 0x40 bit, so adding them would give 0x83: 0x40 lost and 0x80 set. With
  // OR the shared bit simply stays.
  std::string pkg = u.encode(m, MHD_ENCRYPTED_DATA | MHD_NO_ATTACH_SIGN, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  EXPECT_NE(pkg.find("X-Signed: 1\r\n"), std::string::npos);
  // Here the caller asks for encryption alone and the configured 0x800 brings in the signature.
  // Once the setting is 0, the same call gives "X-Signed: 0".
  std::string plain_flags = u.encode(m, MHD_ENCRYPTED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  EXPECT_NE(plain_flags.find("X-Signed: 1\r\n"), std::string::npos);
  u.set("OutputMessageFlags", 0);
  std::string unsigned_pkg = u.encode(m, MHD_ENCRYPTED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(unsigned_pkg.find("X-Signed: 0\r\n"), std::string::npos);
}

TEST(Encoder, DeepNestingUsesHexLevelsAndStopsAt127) {
  SmimeUser u;
  Items m;
  standard_headers(m.begin());
  for (int i = 0; i < 17; ++i) m.begin_nested(i).subject("level " + std::to_string(i + 1));
  for (int i = 0; i < 17; ++i) m.end_nested();
  m.end();
  int rc = -2;
  std::string pkg = u.encode(m, 0, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  // The main message is level 0, so the 17th nested one is 0x011 and level ten prints as 00A. A
  // marker with 012 would mean one level too many.
  for (const char *level : {"_009_", "_00A_", "_010_", "_011_"})
    EXPECT_NE(pkg.find(std::string("----_=_NextPart") + level), std::string::npos) << level;
  EXPECT_EQ(pkg.find("----_=_NextPart_012_"), std::string::npos);
  std::string path = write_temp(u.ws, "deep.eml", pkg);
  int status = -1;
  std::string tree = tool("tree " + path, &status);
  EXPECT_EQ(status, 0);
  size_t count = 0;
  for (size_t p = tree.find("message/rfc822"); p != std::string::npos;
       p = tree.find("message/rfc822", p + 1))
    ++count;
  EXPECT_EQ(count, 17u) << tree;

  Items too_deep;
  standard_headers(too_deep.begin());
  // None of these levels is closed, so the depth itself reaches 128 and the encode fails.
  for (int i = 0; i < 128; ++i) too_deep.begin_nested(i);
  u.encode(too_deep, 0, &rc);
  EXPECT_EQ(rc, -1);
}

TEST(Encoder, LineBreaksInNamesAndSubjectsStayInsideTheirLines) {
  SmimeUser u({{"OutputMessageFlags", 0x10000}});
  Items m;
  standard_headers(m.begin())
      .subject("Hi\r\nBody:\r\nforged")
      .attachment("a\r\nName-Signer:Mallory\r\nx.txt", "data")
      .end();
  int rc = -2;
  std::string pkg = u.encode(m, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  std::string text = binary_part(pkg, "$Tamrel-Message$.txt");
  // Both the message text and the record file are made of lines that start with a field name, so a
  // raw line break inside a value would begin a new field. CR and LF each become a blank, which
  // gives "Hi  Body:  forged".
  EXPECT_NE(text.find("Subject: Hi  Body:  forged\r\n"), std::string::npos) << text;
  std::string records = binary_part(pkg, "TMRSIGN.TMS");
  EXPECT_NE(records.find("Name-Attachment:a  Name-Signer:Mallory  x.txt\r\n"), std::string::npos);
  EXPECT_EQ(records.find("\r\nName-Signer:Mallory"), std::string::npos);
}

TEST(Encoder, ForwardedRecordFileIsCarriedAndEmptyAttachmentsAreNotSigned) {
  SmimeUser u({{"OutputMessageFlags", 0x10000}});
  const std::string carried =
      "Name-Signer:Old\r\nHash-Value:00\r\nName-Attachment:x\r\n"
      "Length-Sign:3\r\nSign:\r\nabc";
  Items m;
  standard_headers(m.begin())
      .attachment("a.bin", "first")
      .attachment("tmrsign.tms", carried)
      .attachment("empty.bin", "")
      .attachment("b.bin", "second")
      .end();
  int rc = -2;
  std::string pkg = u.encode(m, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  // The incoming record file is recognised in lower case too. It gets no part of its own; its
  // bytes end up unchanged behind the new records.
  EXPECT_EQ(binary_part(pkg, "tmrsign.tms"), "");
  std::string records = binary_part(pkg, "TMRSIGN.TMS");
  // Must hold before the next line, where the unsigned subtraction would wrap around if the
  // records were shorter than the carried ones.
  ASSERT_GT(records.size(), carried.size());
  EXPECT_EQ(records.substr(records.size() - carried.size()), carried);
  EXPECT_NE(records.find("Name-Attachment:a.bin\r\n"), std::string::npos);
  EXPECT_NE(records.find("Name-Attachment:b.bin\r\n"), std::string::npos);
  EXPECT_EQ(records.find("Name-Attachment:empty.bin"), std::string::npos);
  EXPECT_LT(records.find("a.bin"), records.find("b.bin"));
}

// Alice's message to ex with one Bcc recipient.
Items bcc_message(const char *bcc_name, const char *bcc_address) {
  Items m;
  m.begin()
      .address(MHD_FROM, "SMTP", "Alice", "alice@test.local")
      .address(MHD_TO, "SMTP", "", "ex@test.local")
      .address(MHD_BCC, "SMTP", bcc_name, bcc_address)
      .body("secret\r\n")
      .end();
  return m;
}

// openssl's exit status of decrypting the package at path with who's key into out.
int cms_decrypt(const std::string &path, const char *who, const std::string &out) {
  crypto_test::Pki &pki = crypto_test::Pki::get();
  // The error output is dropped because some callers expect the decryption to fail.
  return pki.sh("openssl cms -decrypt -inform SMIME -in " + path + " -recip " + pki.pem(who) +
                " -inkey " + pki.key(who) + " -out " + out + " 2>/dev/null");
}

// Bcc recipients are kept out of the package: they are not listed in the shared envelope
// (their certificates would name them to every other recipient) nor in its text.
TEST(Encoder, BccRecipientsAreNotDisclosed) {
  SmimeUser u;
  Items m = bcc_message("Bob", "bob@test.local");
  int rc = -2;
  std::string pkg = u.encode(m, MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  std::string path = write_temp(u.ws, "bcc.eml", pkg);
  auto opens = [&](const char *who) { return cms_decrypt(path, who, u.ws.file("out")); };
  EXPECT_EQ(opens("ex"), 0);
  EXPECT_NE(opens("bob"), 0);
  EXPECT_EQ(read_text(u.ws.file("out")).find("bob@test.local"), std::string::npos);
}

// A Bcc recipient's own copy (MHD_BCC_COPY): encrypted for that recipient (and the sender)
// alone; its text still shows the To line, never the Bcc address. A Bcc address without
// certificates is refused like any other recipient.
TEST(Encoder, BccCopyIsForThatRecipientAlone) {
  SmimeUser u;
  Items m = bcc_message("Bob", "bob@test.local");
  int rc = -2;
  std::string pkg = u.encode(m, MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA | MHD_BCC_COPY, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  std::string path = write_temp(u.ws, "bcc-copy.eml", pkg);
  auto opens = [&](const char *who) { return cms_decrypt(path, who, u.ws.file("out")); };
  EXPECT_NE(opens("ex"), 0);
  EXPECT_EQ(opens("alice"), 0);
  // Bob comes last because each call writes the same output file, and the steps below split what
  // his key produced.
  ASSERT_EQ(opens("bob"), 0);
  const std::string parts = u.ws.file("parts");
  int status = -1;
  tool("split " + u.ws.file("out") + " " + parts, &status);
  ASSERT_EQ(status, 0);
  const std::string text = read_text(parts + "/hashstream");  // the message text among them
  EXPECT_NE(text.find("To: ex@test.local <ex@test.local>\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("bob@test.local"), std::string::npos);

  Items unknown = bcc_message("", "nobody@test.local");
  ZMSTACK_Clear(3);
  EXPECT_EQ(u.encode(unknown, MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA | MHD_BCC_COPY, &rc), "");
  EXPECT_EQ(rc, -1);
  ZMSTACK_Clear(3);
}

TEST(Encoder, FailedItemPoisonsUntilTheNextInit) {
  SmimeUser u;
  ASSERT_EQ(MHA_encode_init(u.ctx, MHD_SIGNED_DATA), 0);
  MHA_OBJECT begin = {};
  begin.Type = MHD_BEGIN_MAIN_MESSAGE;
  ASSERT_EQ(MHA_encode_add(u.ctx, &begin), 0);
  // One bad item, here a null pointer, marks the context as failed. After that even a correct item
  // is refused, and the final call fails and leaves the output pointer null.
  EXPECT_EQ(MHA_encode_add(u.ctx, nullptr), -1);
  ZMSTACK_Clear(3);
  EXPECT_EQ(MHA_encode_add(u.ctx, &begin), -1);
  EXPECT_NE(stack_texts(1).find("ctx->IsErrorEncode"), std::string::npos);
  ZMSTACK_Clear(3);
  MHA_SMIME *out = nullptr;
  EXPECT_EQ(MHA_encode_final(u.ctx, &out), -1);
  EXPECT_EQ(out, nullptr);
  ZMSTACK_Clear(3);
  Items m;
  standard_headers(m.begin()).end();
  int rc = -2;
  u.encode(m, MHD_SIGNED_DATA, &rc);
  EXPECT_EQ(rc, 0);
}

TEST(Encoder, RecipientWithoutCertificateIsRefusedButTheEncodeGoesOn) {
  SmimeUser u;
  ASSERT_EQ(MHA_encode_init(u.ctx, MHD_ENCRYPTED_DATA), 0);
  Items m;
  m.begin()
      .address(MHD_TO, "SMTP", "", "nobody@test.local")
      .address(MHD_TO, "X400", "", "c=ru")
      .address(MHD_TO, "SMTP", "Bob", "bob@test.local")
      .end();
  // Index 0 is the begin item, 1 to 3 are the three recipients in the order added, and 4 is the
  // end item.
  const auto &o = m.objects();
  EXPECT_EQ(MHA_encode_add(u.ctx, &o[0]), 0);
  ZMSTACK_Clear(3);
  EXPECT_EQ(MHA_encode_add(u.ctx, &o[1]), -1);
  EXPECT_FALSE(stack_codes(2).empty());
  ZMSTACK_Clear(3);
  // The X400 address type fails with its own error code. Unlike the null item in the test above, a
  // refused recipient does not mark the context as failed: Bob is accepted next and the final call
  // succeeds.
  EXPECT_EQ(MHA_encode_add(u.ctx, &o[2]), -1);
  EXPECT_EQ(stack_codes(2).front(), 0xE06E000Cu);
  ZMSTACK_Clear(3);
  EXPECT_EQ(MHA_encode_add(u.ctx, &o[3]), 0);
  EXPECT_EQ(MHA_encode_add(u.ctx, &o[4]), 0);
  MHA_SMIME *out = nullptr;
  ASSERT_EQ(MHA_encode_final(u.ctx, &out), 0) << stack_texts(1);
  MHA_smime_free(u.ctx, out);
}

TEST(Encoder, ReadyMessageNeedsItsHashLine) {
  SmimeUser u;
  // The first text has no hash line; the second has one whose last byte, "1", is a lone digit.
  // Both end in the same error code.
  for (const char *message : {"Subject: x\r\n\r\nno hash\r\n", "X-Message-Hash: 0A 1\r\n\r\n"}) {
    Items m;
    m.begin().address(MHD_TO, "SMTP", "", "bob@test.local").mime(message).end();
    // Clearing in each round makes the last code on the stack belong to this message.
    ZMSTACK_Clear(3);
    int rc = -2;
    u.encode(m, MHD_ENCRYPTED_DATA | MHD_READY_MIME, &rc);
    EXPECT_EQ(rc, -1) << message;
    EXPECT_EQ(stack_codes(2).back(), 0xE06E0011u) << message;
  }
  ZMSTACK_Clear(3);
}

TEST(Encoder, OutgoingAttachmentsAreArchivedWithTheirSignatures) {
  SmimeUser u({{"ArchiveFlags", 1}});
  std::string archive = u.ws.file("archive");
  ASSERT_EQ(mkdir(archive.c_str(), 0700), 0);
  u.set_text("ArchivePathOut", archive);
  Items m;
  standard_headers(m.begin()).attachment("report.pdf", "pdf bytes").end();
  int rc = -2;
  u.encode(m, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  // The second encode meets a file of the same name and must keep it, so its copy is named
  // "report~1.pdf".
  u.encode(m, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  EXPECT_EQ(read_text(archive + "/report.pdf"), "pdf bytes");
  EXPECT_EQ(read_text(archive + "/report~1.pdf"), "pdf bytes");
  struct stat st;
  ASSERT_EQ(stat((archive + "/report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string owner = MHA_get_owner(u.ctx);
  // The owner text becomes part of a file name, where "/" would separate directories; the expected
  // name has "_" for each "/" and ":".
  for (char &c : owner)
    if (c == '/' || c == ':') c = '_';
  EXPECT_GT(read_text(archive + "/report~1.pdf." + owner + ".sgn").size(), 100u) << owner;
}

}  // namespace
