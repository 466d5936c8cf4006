// The S/MIME module's records: field order, widths and fixed buffer sizes, as the gateway,
// the dialogs and the module itself rely on them; and the same layout seen from C.
#include "tmrsmime.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// Compares the records as C++ lays them out with the numbers a C function reports for the same
// header. The function takes an index, and the tests use 0 to 10, each standing for one size or
// offset, so both sides must keep the same numbering. Compile-time checks fix the widths first;
// the tests then cover field order, gaps, the C view and the values of the constants. A field that
// is moved, widened or packed differently in one language shows up as a mismatch.
extern "C" size_t c_tmrsmime_layout(int which);

namespace {

static_assert(sizeof(MHA_SMIME::ContentType) == 128);
static_assert(sizeof(MHA_SMIME::Hash) == 128);
static_assert(std::is_same_v<decltype(MHA_SMIME::Length), uint32_t>);
static_assert(std::is_same_v<decltype(MHA_SMIME::LengthHash), uint32_t>);
// With Data and Length at the offsets they have in CcaBlob, the two records agree on where the
// data pointer and its length are. Moving either field in one record alone breaks this.
static_assert(offsetof(MHA_SMIME, Data) == offsetof(CcaBlob, Data));
static_assert(offsetof(MHA_SMIME, Length) == offsetof(CcaBlob, Length));
static_assert(sizeof(MHA_FILE::Name) == 516);
static_assert(std::is_same_v<decltype(MHA_OBJECT::Type), int32_t>);
// The two records hold time differently: FILETIME in the object, a plain 64-bit number in the
// result. A value cannot be passed from one to the other without conversion.
static_assert(std::is_same_v<decltype(MHA_OBJECT::Date), FILETIME>);
static_assert(std::is_same_v<decltype(MHA_RESULT::SignTime), int64_t>);
static_assert(std::is_same_v<decltype(MHA_RESULT::StatusDecrypt), int32_t>);
static_assert(std::is_same_v<decltype(MHA_RESULT::StatusSign), int32_t>);

// Offsets of the fields in their declared order must grow: nothing reordered.
void expect_in_order(const std::vector<size_t> &offsets, const char *record) {
  // Starts at 1 because each offset is compared with the one before it: 0, 8, 16 is checked as 0 <
  // 8 and 8 < 16. Equal offsets fail too, while a list with fewer than two entries checks nothing.
  for (size_t i = 1; i < offsets.size(); ++i)
    EXPECT_LT(offsets[i - 1], offsets[i]) << record << " field " << i;
}

TEST(TmrsmimeLayout, MessageBufferHasFixedBuffersAfterTheBlob) {
  // The buffers follow Data/Length without gaps: 128 characters of content type, then 128
  // bytes of hash, then its length.
  EXPECT_EQ(offsetof(MHA_SMIME, ContentType), offsetof(MHA_SMIME, Length) + 4);
  // Counted from Length, the content type starts at +4, the hash at +132 and the hash length at
  // +260. Resizing one buffer moves what follows it.
  EXPECT_EQ(offsetof(MHA_SMIME, Hash), offsetof(MHA_SMIME, ContentType) + 128);
  EXPECT_EQ(offsetof(MHA_SMIME, LengthHash), offsetof(MHA_SMIME, Hash) + 128);
  // The total size also covers padding at the end of the record, which the field offsets alone
  // would not show.
  EXPECT_EQ(c_tmrsmime_layout(0), sizeof(MHA_SMIME));
  EXPECT_EQ(c_tmrsmime_layout(1), offsetof(MHA_SMIME, Hash));
  EXPECT_EQ(c_tmrsmime_layout(2), offsetof(MHA_SMIME, LengthHash));
}

TEST(TmrsmimeLayout, ObjectFieldsInDeclaredOrder) {
  // Only the order is required here, so padding between a 32-bit field and a following pointer is
  // allowed. A new field has to be added to this list by hand, or its place goes unchecked.
  expect_in_order({offsetof(MHA_OBJECT, Type), offsetof(MHA_OBJECT, PositionMessage),
                   offsetof(MHA_OBJECT, Body), offsetof(MHA_OBJECT, LengthBody),
                   offsetof(MHA_OBJECT, MethodAttachment), offsetof(MHA_OBJECT, PositionAttachment),
                   offsetof(MHA_OBJECT, NameAttachment), offsetof(MHA_OBJECT, ContentIdAttachment),
                   offsetof(MHA_OBJECT, DataAttachment), offsetof(MHA_OBJECT, LengthAttachment),
                   offsetof(MHA_OBJECT, From), offsetof(MHA_OBJECT, To), offsetof(MHA_OBJECT, Cc),
                   offsetof(MHA_OBJECT, Bcc), offsetof(MHA_OBJECT, Date), offsetof(MHA_OBJECT, Subject),
                   offsetof(MHA_OBJECT, MimeMessage), offsetof(MHA_OBJECT, LengthMimeMessage),
                   offsetof(MHA_OBJECT, Html), offsetof(MHA_OBJECT, LengthHtml)},
                  "MHA_OBJECT");
  // Each address group is three text pointers: type, name, address.
  expect_in_order({offsetof(MHA_ADDRESS, TypeAddress), offsetof(MHA_ADDRESS, Name),
                   offsetof(MHA_ADDRESS, Address)},
                  "MHA_ADDRESS");
  // No padding is allowed inside an address group, which makes it 24 bytes with 8-byte pointers.
  // The next check places To directly after From.
  EXPECT_EQ(sizeof(MHA_ADDRESS), 3 * sizeof(char *));
  EXPECT_EQ(offsetof(MHA_OBJECT, To) - offsetof(MHA_OBJECT, From), sizeof(MHA_ADDRESS));
  EXPECT_EQ(c_tmrsmime_layout(3), sizeof(MHA_OBJECT));
  // Date lies after the address groups and LengthHtml is the last field listed, so a width that
  // differs between C and C++ earlier in the record tends to move one of these offsets.
  EXPECT_EQ(c_tmrsmime_layout(4), offsetof(MHA_OBJECT, Date));
  EXPECT_EQ(c_tmrsmime_layout(5), offsetof(MHA_OBJECT, LengthHtml));
}

TEST(TmrsmimeLayout, ResultFieldsInDeclaredOrder) {
  expect_in_order({offsetof(MHA_RESULT, StatusDecrypt), offsetof(MHA_RESULT, NameEncrypter),
                   offsetof(MHA_RESULT, CertEncrypter), offsetof(MHA_RESULT, StatusSign),
                   offsetof(MHA_RESULT, NameSigner), offsetof(MHA_RESULT, CertSigner),
                   offsetof(MHA_RESULT, SignTime), offsetof(MHA_RESULT, From),
                   offsetof(MHA_RESULT, To), offsetof(MHA_RESULT, Date), offsetof(MHA_RESULT, Cc),
                   offsetof(MHA_RESULT, Subject), offsetof(MHA_RESULT, AttachmentSigners),
                   offsetof(MHA_RESULT, Report)},
                  "MHA_RESULT");
  expect_in_order({offsetof(MHA_ATTACH_SIGNER, Status), offsetof(MHA_ATTACH_SIGNER, Name),
                   offsetof(MHA_ATTACH_SIGNER, Cert), offsetof(MHA_ATTACH_SIGNER, Next)},
                  "MHA_ATTACH_SIGNER");
  EXPECT_EQ(c_tmrsmime_layout(6), sizeof(MHA_RESULT));
  // SignTime is a 64-bit number among pointers and 32-bit fields, so its offset reveals a
  // difference in alignment between the two languages.
  EXPECT_EQ(c_tmrsmime_layout(7), offsetof(MHA_RESULT, SignTime));
  EXPECT_EQ(c_tmrsmime_layout(8), offsetof(MHA_RESULT, Report));
}

TEST(TmrsmimeLayout, VerificationStartsWithTheSignerFields) {
  // The six signer fields sit at the same offsets in both records, so code that knows these
  // offsets from NSG_SIGNER finds the same fields in NSG_VERIFICATION. A field inserted among them
  // must go into both records.
  EXPECT_EQ(offsetof(NSG_VERIFICATION, Cert), offsetof(NSG_SIGNER, Cert));
  EXPECT_EQ(offsetof(NSG_VERIFICATION, NotesName), offsetof(NSG_SIGNER, NotesName));
  EXPECT_EQ(offsetof(NSG_VERIFICATION, Name), offsetof(NSG_SIGNER, Name));
  EXPECT_EQ(offsetof(NSG_VERIFICATION, Alias), offsetof(NSG_SIGNER, Alias));
  EXPECT_EQ(offsetof(NSG_VERIFICATION, SignTime), offsetof(NSG_SIGNER, SignTime));
  EXPECT_EQ(offsetof(NSG_VERIFICATION, IsOwn), offsetof(NSG_SIGNER, IsOwn));
  // The verification's own fields come after the shared ones, so adding to them does not move the
  // signer fields.
  EXPECT_GT(offsetof(NSG_VERIFICATION, Status), offsetof(NSG_VERIFICATION, IsOwn));
  EXPECT_GT(offsetof(NSG_VERIFICATION, StatusText), offsetof(NSG_VERIFICATION, Status));
  EXPECT_EQ(c_tmrsmime_layout(9), sizeof(NSG_VERIFICATION));
  EXPECT_EQ(c_tmrsmime_layout(10), sizeof(MHA_FILE));
}

TEST(TmrsmimeConstants, KindsAndFlagsHaveTheirValues) {
  const int kinds[] = {MHD_BEGIN_MAIN_MESSAGE, MHD_END_MAIN_MESSAGE, MHD_BEGIN_ATTACH_MESSAGE,
                       MHD_END_ATTACH_MESSAGE, MHD_BODY, MHD_ATTACHMENT, MHD_FROM, MHD_TO,
                       MHD_CC, MHD_BCC, MHD_DATE, MHD_SUBJECT, MHD_MIME_MESSAGE, MHD_HTML};
  // The array lists the kinds in numeric order, so the index is the expected value: MHD_BODY is
  // fifth and must be 4, MHD_HTML is last and must be 13. The bound is written out, so a kind
  // added to the array needs a higher bound as well.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(kinds[i], i);

  // Each flag is a single bit and no two share one. Together they fill the thirteen bits from 0x1
  // to 0x1000, so they can be combined with OR, and a new flag needs a higher bit.
  const struct { unsigned value, expected; } flags[] = {
      {MHD_ENCRYPTED_DATA, 0x1},     {MHD_SIGNED_DATA, 0x2},     {MHD_COMPRESSED_DATA, 0x4},
      {MHD_CONFIRM_DATA, 0x8},       {MHD_NO_ATTACH_SIGN, 0x40}, {MHD_READY_MIME, 0x80},
      {MHD_STRIP_MIME_VERSION, 0x800}, {MHD_BCC_COPY, 0x1000},
      {MHD_ARCHIVE_RESULT, 0x10},    {MHD_RETURN_INNER, 0x20},
      {MHD_SKIP_ATTACH_CHECK, 0x100}, {MHD_HIDE_SIGN_FILES, 0x200}, {MHD_SKIP_SIGN_CHECK, 0x400},
  };
  for (const auto &f : flags) EXPECT_EQ(f.value, f.expected);
  // The value is negative, so it cannot be confused with the CCD statuses checked below, which are
  // 0 and 4.
  EXPECT_EQ(MHA_NOT_SIGNED, -1);
  EXPECT_EQ(CCD_CORRECT, 0);
  EXPECT_EQ(CCD_CHECK_ERROR, 4);
}

}  // namespace
