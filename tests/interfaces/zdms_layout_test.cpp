// The CryptoAPI interface module's shared records, and the same layout seen from C.
#include "zdms.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Checks that C and C++ see the same record layout and that the shared constants keep their
// numbers. The C function takes an index from 0 to 3, each standing for one size or offset, and
// both sides must number them alike. The static checks fix the field widths, and the table test
// compares every listed constant with a literal.
extern "C" size_t c_zdms_layout(int which);

namespace {

static_assert(std::is_same_v<decltype(CcaBlob::Data), BYTE *>);
static_assert(std::is_same_v<decltype(CcaBlob::Length), uint32_t>);
static_assert(std::is_same_v<decltype(CcaCheckResult::Status), int32_t>);
static_assert(std::is_same_v<decltype(CcaCheckResult::SignTime), int64_t>);

TEST(ZdmsLayout, RecordsMatchTheCView) {
  EXPECT_EQ(c_zdms_layout(0), sizeof(CcaBlob));
  EXPECT_EQ(c_zdms_layout(1), offsetof(CcaBlob, Length));
  EXPECT_EQ(c_zdms_layout(2), sizeof(CcaCheckResult));
  EXPECT_EQ(c_zdms_layout(3), offsetof(CcaCheckResult, SignTime));
  // Order alone is checked here, since the gap before the certificate field depends on pointer
  // alignment.
  EXPECT_LT(offsetof(CcaCheckResult, Status), offsetof(CcaCheckResult, SignerCert));
  EXPECT_LT(offsetof(CcaCheckResult, SignerCert), offsetof(CcaCheckResult, SignTime));
}

TEST(ZdmsConstants, AddressTypesStatusesAndFlags) {
  // Some constants share a number: CCD_BAD_SIGNATURE, CCD_NOT_CERT and CCA_ADDRESS_SMTP are all 1.
  // A bare value therefore does not tell which set it belongs to.
  const struct { long value, expected; } table[] = {
      {CCA_ADDRESS_EX, 0},          {CCA_ADDRESS_SMTP, 1},      {CCA_ADDRESS_NOTES, 2},
      {CCA_MAX_FOUND_CERTS, 64},    {CCD_CORRECT, 0},           {CCD_BAD_SIGNATURE, 1},
      {CCD_SIGNER_NOT_FOUND, 2},    {CCD_SIGNER_CERT_ERROR, 3}, {CCD_CHECK_ERROR, 4},
      {CCD_NOT_CERT, 0x1},          {CCA_FLAG_COLLECT_ALL, 0x8},
      {CCA_FLAG_MEMORY_STORE_ONLY, 0x10}, {CCA_INIT_NO_PRIVATE_KEY, 1},
      {CCA_INIT_NO_PERSONAL_CERT, 4},
  };
  for (const auto &row : table) EXPECT_EQ(row.value, row.expected);
}

}  // namespace
