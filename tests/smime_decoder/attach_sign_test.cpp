// Attachment signatures of received packages: signer list, report blocks, a changed
// attachment, record files and attachments handed out with their signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "attach_sign_check.h"
#include "hash_calls.h"
#include "smime_fixture.h"
#include "tmrsmime.h"

using namespace smime_test;

namespace {

// "Статус проверки подписи вложения: " in windows-1251.
const std::string kStatusPrefix =
    "\xD1\xF2\xE0\xF2\xF3\xF1 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xEF\xEE\xE4\xEF\xE8\xF1\xE8 "
    "\xE2\xEB\xEE\xE6\xE5\xED\xE8\xFF: ";
const std::string kOk = "\xD3\xD1\xCF\xC5\xD8\xCD\xCE";  // УСПЕШНО
// НАРУШЕНА ЦЕЛОСТНОСТЬ ПОДПИСАННОГО ВЛОЖЕНИЯ
const std::string kBroken =
    "\xCD\xC0\xD0\xD3\xD8\xC5\xCD\xC0 \xD6\xC5\xCB\xCE\xD1\xD2\xCD\xCE\xD1\xD2\xDC "
    "\xCF\xCE\xC4\xCF\xC8\xD1\xC0\xCD\xCD\xCE\xC3\xCE \xC2\xCB\xCE\xC6\xC5\xCD\xC8\xDF";

Items two_attachments() {
  Items items;
  items.begin();
  standard_headers(items);
  // The second attachment starts with a NUL byte, so its length is given explicitly; otherwise the
  // string would be empty.
  items.attachment("a.txt", "first attachment", 1)
      .attachment("b.bin", std::string("\x00\xFF\x10", 3), 2)
      .body("body")
      .end();
  return items;
}

// Runs a whole decode: init, extraction until no object is left, final. The return value is that
// of init alone; extraction errors just end the loop. The caller frees the result with
// MHA_result_free and, when it passes a vector, each collected object with MHA_object_free.
// Without a vector the objects are freed here.
int decode(MHA_CTX *ctx, std::string &package, int flags, MHA_RESULT **result,
           std::vector<MHA_OBJECT *> *objects = nullptr, bool tmrfile = false) {
  // Data points straight into the caller's string, so the package must stay alive and unmoved
  // until MHA_decode_final.
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(package.data());
  m.Length = DWORD(package.size());
  *result = nullptr;
  // The flags go in by address, but this is the function's own copy, so the caller's value can't
  // change.
  int rc = MHA_decode_init(ctx, &m, &flags, result, nullptr);
  MHA_OBJECT *o = nullptr;
  while ((tmrfile ? MHA_decode_extract_tmrfile(ctx, &o) : MHA_decode_extract(ctx, &o)) == 0 &&
         o != nullptr) {
    if (objects != nullptr)
      objects->push_back(o);
    else
      MHA_object_free(ctx, o);
  }
  // The result and the collected objects are still read by the tests after this call, so they must
  // not depend on the context's decode state.
  MHA_decode_final(ctx);
  return rc;
}

// The search moves on by one character after a hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(AttachSign, EachAttachmentIsHashedOnce) {
  // Sizes no other block of the package has: each hash of an attachment shows by its length.
  const std::string first(70001, 'a'), second(50003, 'b');
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  Items items;
  items.begin();
  standard_headers(items);
  items.attachment("a.bin", first, 1).attachment("b.bin", second, 2).body("body").end();
  for (uint32_t flags :
       {uint32_t(MHD_SIGNED_DATA), uint32_t(MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA)}) {
    SCOPED_TRACE(flags);
    int rc = -1;
    std::string pkg = user.encode(items, flags, &rc);
    ASSERT_EQ(rc, 0) << stack_texts(1);
    // Clears the record after encoding, so that the lengths read below come from the decode alone.
    reset_hash_calls();
    MHA_RESULT *r = nullptr;
    ASSERT_EQ(decode(user.ctx, pkg, 0, &r), 0) << stack_texts(1);
    EXPECT_EQ(count(r->Report, kStatusPrefix + kOk + "\r\n"), 2u) << r->Report;
    MHA_result_free(user.ctx, r);
    std::vector<size_t> calls = hash_calls();
    // One call of 70001 bytes and one of 50003 are expected. A second check that hashed the
    // attachment again would make the count 2.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), first.size()), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), second.size()), 1);
  }
}

TEST(AttachSign, CorrectAttachmentsListTheSignerOnce) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  int rc = -1;
  std::string pkg = user.encode(two_attachments(), MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  MHA_RESULT *r = nullptr;
  ASSERT_EQ(decode(user.ctx, pkg, 0, &r), 0) << stack_texts(1);
  std::string report = r->Report;
  EXPECT_EQ(count(report, kStatusPrefix + kOk + "\r\n"), 2u) << report;
  ASSERT_NE(r->AttachmentSigners, nullptr);
  // Both attachments are signed by the same owner, so the list must end after one entry although
  // the report has two status lines.
  EXPECT_EQ(r->AttachmentSigners->Next, nullptr);
  EXPECT_EQ(r->AttachmentSigners->Status, 0);
  EXPECT_EQ(std::string(r->AttachmentSigners->Name), std::string(MHA_get_owner(user.ctx)));
  EXPECT_NE(r->AttachmentSigners->Cert, nullptr);
  MHA_result_free(user.ctx, r);
}

TEST(AttachSign, ChangedAttachmentGivesOneAndItsLine) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  int rc = -1;
  std::string pkg = user.encode(two_attachments(), MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  // "first attachment" in base64 begins "Zmlyc3Qg"; change its first character. The message
  // signature is skipped (0x400) so the attachment check itself is seen.
  size_t at = pkg.find("Zmlyc3Qg");
  ASSERT_NE(at, std::string::npos);
  // 'Z' stands for the bits 011001 in base64 and 'Y' for 011000, so the first byte turns from 0x66
  // into 0x62 and the text reads "birst attachment". The length stays the same, which leaves the
  // content hash as the thing that differs.
  pkg[at] = 'Y';
  MHA_RESULT *r = nullptr;
  // Result 1 means the package was opened but an attachment signature failed, so unlike -1 it
  // comes with a result whose report can be read.
  ASSERT_EQ(decode(user.ctx, pkg, MHD_SKIP_SIGN_CHECK, &r), 1) << stack_texts(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->StatusSign, CCD_BAD_SIGNATURE);
  std::string report = r->Report;
  EXPECT_EQ(count(report, kStatusPrefix + kBroken + "\r\n"), 1u) << report;
  EXPECT_EQ(count(report, kStatusPrefix + kOk + "\r\n"), 1u) << report;
  ASSERT_NE(r->AttachmentSigners, nullptr);
  // The first signer entry carries the bad status even though the other attachment, b.bin, checked
  // correct.
  EXPECT_EQ(r->AttachmentSigners->Status, CCD_BAD_SIGNATURE);
  MHA_result_free(user.ctx, r);
  // With the attachment checks skipped as well there are no detail lines and result 0.
  ASSERT_EQ(decode(user.ctx, pkg, MHD_SKIP_SIGN_CHECK | MHD_SKIP_ATTACH_CHECK, &r), 0);
  EXPECT_EQ(std::string(r->Report).find(kStatusPrefix), std::string::npos);
  MHA_result_free(user.ctx, r);
}

// A large attachment (its digests are computed ahead, side by side): one changed byte in its
// middle fails the message signature and, with that check skipped, breaks the attachment's
// record; the unchanged package checks correct, signed only and signed and encrypted.
TEST(AttachSign, LargeAttachmentChangedInTheMiddleFailsBothChecks) {
  std::string data(300000, '\0');
  // The product alone repeats every 256 bytes; adding i >> 8 shifts each following block by one,
  // so neighbouring blocks differ. Byte 0 is 0 and byte 256 is 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 8));
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  Items items;
  items.begin();
  standard_headers(items);
  items.attachment("big.bin", data, 1).body("body").end();
  // The unchanged package has to pass in both forms before the damaged one says anything about the
  // checks.
  for (uint32_t flags :
       {uint32_t(MHD_SIGNED_DATA), uint32_t(MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA)}) {
    SCOPED_TRACE(flags);
    int rc = -1;
    std::string pkg = user.encode(items, flags, &rc);
    ASSERT_EQ(rc, 0) << stack_texts(1);
    MHA_RESULT *r = nullptr;
    ASSERT_EQ(decode(user.ctx, pkg, 0, &r), 0) << stack_texts(1);
    EXPECT_EQ(r->StatusSign, CCD_CORRECT);
    EXPECT_EQ(count(r->Report, kStatusPrefix + kOk + "\r\n"), 1u) << r->Report;
    MHA_result_free(user.ctx, r);
  }
  int rc = -1;
  std::string pkg = user.encode(items, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0) << stack_texts(1);
  // The attachment's base64 lines are the longest run of the package; change one character
  // in the middle of it.
  const size_t middle = pkg.size() / 2;
  // 300000 bytes give 400000 base64 characters, far more than the rest of the package, so the
  // middle falls inside them. The assertion stops the test if that position holds a line break or
  // another character that is not a letter or digit.
  ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(pkg[middle])));
  // Another base64 letter keeps the line structure and the length intact while the decoded bytes
  // change.
  pkg[middle] = pkg[middle] == 'A' ? 'B' : 'A';
  MHA_RESULT *r = nullptr;
  // With no checks skipped, the message signature fails first and the decode is refused with -1.
  // The error text below confirms that this check was the one that refused it.
  EXPECT_EQ(decode(user.ctx, pkg, 0, &r), -1);
  EXPECT_NE(stack_texts(1).find("check_smime_sign"), std::string::npos) << stack_texts(1);
  ASSERT_EQ(decode(user.ctx, pkg, MHD_SKIP_SIGN_CHECK, &r), 1) << stack_texts(1);
  EXPECT_EQ(r->StatusSign, CCD_BAD_SIGNATURE);
  EXPECT_EQ(count(r->Report, kStatusPrefix + kBroken + "\r\n"), 1u) << r->Report;
  MHA_result_free(user.ctx, r);
}

// Record files must stay out of the extracted objects in two ways: by the MHD_HIDE_SIGN_FILES flag
// with plain extraction, and without any flag when extraction wraps attachments together with
// their signatures.
TEST(AttachSign, HideSignFilesAndTmrfileWrapping) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  int rc = -1;
  std::string pkg = user.encode(two_attachments(), MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  MHA_RESULT *r = nullptr;
  std::vector<MHA_OBJECT *> objects;
  ASSERT_EQ(decode(user.ctx, pkg, MHD_HIDE_SIGN_FILES, &r, &objects), 0);
  for (MHA_OBJECT *o : objects) {
    EXPECT_FALSE(o->Type == MHD_ATTACHMENT && smime::is_record_file_name(o->NameAttachment));
    MHA_object_free(user.ctx, o);
  }
  MHA_result_free(user.ctx, r);
  // The pointers were freed in the loop above. Without this, the second decode would append behind
  // them and they would be used and freed again.
  objects.clear();
  ASSERT_EQ(decode(user.ctx, pkg, 0, &r, &objects, true), 0);
  int wrapped = 0;
  for (MHA_OBJECT *o : objects) {
    if (o->Type == MHD_ATTACHMENT && std::strcmp(o->NameAttachment, "a.txt") == 0) {
      std::string data(reinterpret_cast<char *>(o->DataAttachment), o->LengthAttachment);
      // rfind with position 0 matches at the very start only. "first attachment" is 16 characters
      // long, hence Length-File:16, and the signer fields come after the data.
      EXPECT_EQ(data.rfind("Length-File:16\r\nFile-Data:\r\nfirst attachment", 0), 0u) << data;
      EXPECT_EQ(count(data, "Name-Signer:"), 1u);
      EXPECT_NE(data.find("Signer-Type-Address:"), std::string::npos);
      ++wrapped;
    }
    EXPECT_FALSE(o->Type == MHD_ATTACHMENT && smime::is_record_file_name(o->NameAttachment));
    MHA_object_free(user.ctx, o);
  }
  // Guards the loop: if a.txt never came out, its checks would be passed over in silence.
  EXPECT_EQ(wrapped, 1);
  MHA_result_free(user.ctx, r);
}

TEST(AttachSign, RecordFiles) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  MHA_FILE out{};
  // No files is valid input: the call succeeds with an empty record file that still has its name.
  ASSERT_EQ(MHA_make_tmrsign(user.ctx, nullptr, 0, nullptr, &out), 0);
  EXPECT_EQ(out.Length, 0u);
  EXPECT_STREQ(out.Name, "TMRSIGN.TMS");
  MHA_free(out.Data);
  MHA_FILE files[2]{};
  std::string a = "alpha", b = "beta bytes";
  // The entries point into the local strings, which therefore have to outlive the call that makes
  // the record file.
  files[0].Data = reinterpret_cast<BYTE *>(a.data());
  files[0].Length = DWORD(a.size());
  std::strcpy(files[0].Name, "a.txt");
  files[1].Data = reinterpret_cast<BYTE *>(b.data());
  files[1].Length = DWORD(b.size());
  std::strcpy(files[1].Name, "b.txt");
  ASSERT_EQ(MHA_make_tmrsign(user.ctx, files, 2, nullptr, &out), 0) << stack_texts(1);
  std::vector<smime::RecordSign> records;
  // Reads the record file back; the records come in the order in which the files were given.
  ASSERT_EQ(smime::create_chain_of_sign(out.Data, out.Length, records), 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].attachment, "a.txt");
  EXPECT_EQ(records[1].attachment, "b.txt");
  EXPECT_EQ(records[0].hash_text.size(), 95u);
  // Damaged record files: a trailing CR LF, a signature length one too long, no Sign line.
  std::string text(reinterpret_cast<char *>(out.Data), out.Length);
  // The text above is a copy, so the buffer can go; the damaged variants are all built from that
  // copy.
  MHA_free(out.Data);
  std::string longer = text;
  // The position is right behind the 12 characters of "Length-Sign:" in the first record, so the
  // extra digit lands in front of the number: a length of 100 would read 1100 and run past the
  // data.
  size_t at = longer.find("Length-Sign:") + 12;
  longer.insert(at, "1");
  std::string no_sign = text;
  // Four characters replace four, so the stated lengths still fit and just the label is unknown.
  no_sign.replace(no_sign.find("Sign:\r\n"), 4, "Sigx");
  for (const std::string &bad : {text + "\r\n", longer, no_sign, std::string("Name-Signer:\r\n")}) {
    std::vector<smime::RecordSign> r2;
    EXPECT_EQ(
        smime::create_chain_of_sign(reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), r2),
        -1);
    // Two good records precede the trailing CR LF in the first variant, so the parser must also
    // drop what it had already read when it fails.
    EXPECT_TRUE(r2.empty());
  }
  // Duplicates: the same attachment name and hash twice.
  std::vector<smime::RecordSign> dup(3);
  dup[0].attachment = dup[1].attachment = dup[2].attachment = "x";
  dup[0].hash_text = dup[1].hash_text = "AA";
  dup[2].hash_text = "BB";
  // A duplicate needs both the same name and the same hash text. The first of a pair stays
  // unmarked, and the third record shares just the name.
  smime::mark_duplicate_signs(dup);
  EXPECT_FALSE(dup[0].duplicate);
  EXPECT_TRUE(dup[1].duplicate);
  EXPECT_FALSE(dup[2].duplicate);
}
