// The crypto layer's "last error": the Windows error number or HRESULT of the last failed call
// of this layer on the calling thread, as the platform's GetLastError would give it.
#pragma once
#include <cstdint>

namespace zv::capi {

constexpr uint32_t kErrFileNotFound = 2;           // ERROR_FILE_NOT_FOUND
constexpr uint32_t kErrPathNotFound = 3;           // ERROR_PATH_NOT_FOUND
constexpr uint32_t kErrAccessDenied = 5;           // ERROR_ACCESS_DENIED
constexpr uint32_t kErrNotEnoughMemory = 8;        // ERROR_NOT_ENOUGH_MEMORY
constexpr uint32_t kErrInvalidParameter = 87;      // ERROR_INVALID_PARAMETER
constexpr uint32_t kCryptNotFound = 0x80092004;    // CRYPT_E_NOT_FOUND
constexpr uint32_t kCryptExists = 0x80092005;      // CRYPT_E_EXISTS
constexpr uint32_t kCryptAsn1BadTag = 0x8009310B;  // CRYPT_E_ASN1_BADTAG
constexpr uint32_t kNteBadSignature = 0x80090006;  // NTE_BAD_SIGNATURE
constexpr uint32_t kCertExpired = 0x800B0101;      // CERT_E_EXPIRED

uint32_t last_error();
void set_last_error(uint32_t code);

// The platform's message text for a code (ending in CR LF, as the platform writes it), or null.
const char *system_message(uint32_t code);

}  // namespace zv::capi
