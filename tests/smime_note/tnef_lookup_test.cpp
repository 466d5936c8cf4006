// MHA_get_smime_from_tnef on TNEF blobs carrying protected messages made by the encoder, on
// blobs without a message, and on length fields that point past the blob.
#include "tnef_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "smime_fixture.h"
#include "tmrsmime.h"
#include "tnef_writer.h"
#include "zcom.h"

namespace {

using smime_test::Items;
using smime_test::SmimeUser;

// A winmail.dat as a mail client writes it for a protected message: the message class, the
// code page and the message as the data of one attachment.
std::string tnef_with(const std::string &message) {
  // The lookup tests rely on the writer putting the message into the blob byte for byte, with its
  // four-byte length just before it: they find the message by searching for its text and reach the
  // length field four bytes earlier.
  tnef_writer w;
  w.text(TNEF_LEVEL_MESSAGE, attMessageClass, "IPM.Note.SMIME");
  w.code_page(1251);
  w.file("smime.p7m", message);
  return w.str();
}

// Lowest byte first, the order of the length field in the blob: 300 (0x012C) gives 2C 01 00 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  return s;
}

struct Lookup {
  MHA_SMIME out;
  // Starts at a value no test expects, so a call that leaves the flags unwritten fails the
  // comparison.
  int flags = -1;
  int rc = -1;
};

// On success out.Data points into blob, so the blob must outlive the returned Lookup; a temporary
// would leave it dangling.
Lookup lookup(MHA_CTX *ctx, const std::string &blob) {
  MHA_SMIME in = {};
  in.Data = reinterpret_cast<BYTE *>(const_cast<char *>(blob.data()));
  in.Length = DWORD(blob.size());
  Lookup r;
  std::memset(&r.out, 0x5A, sizeof r.out);  // must be cleared by the call
  r.rc = MHA_get_smime_from_tnef(ctx, &in, &r.out, &r.flags);
  return r;
}

// Compares raw bytes, so a single 0x5A left over from the fill in lookup() makes the record count
// as not empty.
bool empty_record(const MHA_SMIME &m) {
  MHA_SMIME zero = {};
  return std::memcmp(&m, &zero, sizeof m) == 0;
}

class TnefLookup : public ::testing::Test {
 protected:
  SmimeUser user;
  std::string message(uint32_t flags) {
    Items items;
    smime_test::standard_headers(items.begin()).body("Hello\r\n").end();
    return user.encode(items, flags);
  }
};

TEST_F(TnefLookup, FindsTheProtectedMessageAndItsBits) {
  struct Case {
    const char *what;
    uint32_t encode_flags;
  } cases[] = {
      {"signed", MHD_SIGNED_DATA},
      {"signed and encrypted", MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA},
      {"signed, encrypted, receipt asked", MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA | MHD_CONFIRM_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string msg = message(c.encode_flags);
    ASSERT_FALSE(msg.empty()) << smime_test::stack_texts(1);
    MHA_SMIME whole = {};
    whole.Data = reinterpret_cast<BYTE *>(msg.data());
    whole.Length = DWORD(msg.size());
    int expected = 0;
    // The expected bits come from asking about the bare message, not from encode_flags, so the
    // test shows that the TNEF wrapping changes nothing in the answer.
    ASSERT_EQ(MHA_smime_info(user.ctx, &whole, &expected), 0);
    std::string blob = tnef_with(msg);
    Lookup r = lookup(user.ctx, blob);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.flags, expected);
    // Without this the comparison above would also pass if both calls reported 0.
    EXPECT_NE(r.flags, 0);
    // The record points into the caller's blob at the message, with its length.
    ASSERT_EQ(r.out.Data, reinterpret_cast<const BYTE *>(blob.data()) + blob.find(msg));
    EXPECT_EQ(r.out.Length, msg.size());
    EXPECT_EQ(r.out.ContentType[0], '\0');
    EXPECT_EQ(r.out.LengthHash, 0u);
  }
}

TEST_F(TnefLookup, BlobsWithoutAUsableMessage) {
  const std::string signed_msg = message(MHD_SIGNED_DATA);
  const std::string plain = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
  std::string too_long = tnef_with(signed_msg);
  size_t at = too_long.find(signed_msg);
  // Copied before the next line patches too_long, so each blob carries just one bad length.
  std::string overflow = too_long;
  // size() - at is what remains from the message start to the blob's end. With 1000 bytes and the
  // message at 200 that is 800, and the field gets 801.
  too_long.replace(at - 4, 4, le32(uint32_t(too_long.size() - at + 1)));
  // In 32-bit arithmetic 200 + 0xFFFFFFFF wraps to 199, which a plain "start + length <= size"
  // check would accept.
  overflow.replace(at - 4, 4, le32(0xFFFFFFFFu));
  struct Case {
    const char *what;
    std::string blob;
  } cases[] = {
      {"no marker", tnef_with("just some attachment data")},
      {"empty blob", ""},
      {"message at byte 3: length 0", "abc" + signed_msg},
      {"message at byte 4: still no length field", le32(uint32_t(signed_msg.size())) + signed_msg},
      {"length one past the blob", too_long},
      {"length wrapping the offset", overflow},
      {"message not protected", tnef_with(plain)},
      {"marker cut at the end", tnef_with("x") + "MIME-Version: 1."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Lookup r = lookup(user.ctx, c.blob);
    // Finding nothing is not an error: the return code stays 0, and only the zero flags and the
    // empty record tell the caller.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.flags, 0);
    EXPECT_TRUE(empty_record(r.out));
  }
  ZMSTACK_Clear(3);
}

TEST_F(TnefLookup, NullArgumentsAreHarmless) {
  MHA_SMIME out;
  // A nonzero start shows that the call resets the flags even when there is no input record.
  int flags = 7;
  EXPECT_EQ(MHA_get_smime_from_tnef(user.ctx, nullptr, &out, &flags), 0);
  EXPECT_TRUE(empty_record(out));
  EXPECT_EQ(flags, 0);
  MHA_SMIME in = {};
  EXPECT_EQ(MHA_get_smime_from_tnef(user.ctx, &in, &out, nullptr), 0);
  EXPECT_EQ(MHA_get_smime_from_tnef(user.ctx, &in, nullptr, &flags), 0);
}

// Every prefix of a real blob: either nothing, or a message lying wholly inside the prefix.
TEST_F(TnefLookup, EveryPrefixStaysInsideTheBlob) {
  const std::string msg = message(MHD_SIGNED_DATA);
  const std::string blob = tnef_with(msg);
  const size_t end = blob.find(msg) + msg.size();
  for (size_t n = 0; n <= blob.size(); ++n) {
    smime::TnefMessage m;
    bool found = smime::find_tnef_message(reinterpret_cast<const uint8_t *>(blob.data()), n, m);
    // The message must appear exactly when its last byte is inside the prefix: with end at 900,
    // 899 bytes give nothing and 900 give the message, whatever follows it in the blob. Bytes past
    // n are still in memory, so reading them would show here as a message found too early.
    ASSERT_EQ(found, n >= end) << n;
    if (found) {
      ASSERT_EQ(m.start + m.length, end) << n;
    }
  }
}

}  // namespace
