/*
 * Keeps one error number per thread, which failing calls store and callers read back, and maps a
 * small fixed set of numbers to message text. Nothing here resets the number, so it has a meaning
 * only after a call that reported failure.
 */
#include "capi/capi_error.h"

namespace zv::capi {

namespace {
thread_local uint32_t g_last_error = 0;

struct MessageRow {
  uint32_t code;
  const char *text;
};

constexpr MessageRow kMessages[] = {
    {kErrFileNotFound, "The system cannot find the file specified.\r\n"},
    {kErrPathNotFound, "The system cannot find the path specified.\r\n"},
    {kErrAccessDenied, "Access is denied.\r\n"},
    {kErrNotEnoughMemory, "Not enough memory resources are available to process this command.\r\n"},
    {kErrInvalidParameter, "The parameter is incorrect.\r\n"},
    {kCryptNotFound, "Cannot find object or property.\r\n"},
    {kCryptExists, "The object or property already exists.\r\n"},
    {kCryptAsn1BadTag, "ASN1 bad tag value met.\r\n"},
    {kNteBadSignature, "Invalid Signature.\r\n"},
    {kCertExpired,
     "A required certificate is not within its validity period when verifying against the "
     "current system clock or the timestamp in the signed file.\r\n"},
};
}  // namespace

uint32_t last_error() { return g_last_error; }
void set_last_error(uint32_t code) { g_last_error = code; }

const char *system_message(uint32_t code) {
  // A plain Windows error wrapped in an HRESULT is looked up by its low 16 bits: 0x80070005
  // becomes 5. Other codes, such as 0x80092004, are matched whole.
  uint32_t number = (code & 0xFFFF0000u) == 0x80070000u ? (code & 0xFFFFu) : code;
  for (const auto &row : kMessages)
    if (row.code == number) return row.text;
  return nullptr;
}

}  // namespace zv::capi
