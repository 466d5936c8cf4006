// Certificate checks: key usage and validity period, the silent search filter, the chain,
// trust and revocation check, and the mapping of a chain's trust status to the module's codes.
#pragma once
#include <cstdint>
#include <string>

#include "cca_context.h"

// Filter bits of CertMatchesFilter.
constexpr uint32_t kFilterSignUsage = 0x1;
constexpr uint32_t kFilterEncryptUsage = 0x2;
constexpr uint32_t kFilterTimeValid = 0x4;
constexpr uint32_t kFilterGostAlgorithms = 0x8;
constexpr uint32_t kFilterNotRevoked = 0x10;

// Key-usage bits of the first key-usage byte.
constexpr uint8_t kKeyUsageDigitalSignature = 0x80;
constexpr uint8_t kKeyUsageKeyEncipherment = 0x20;
constexpr uint8_t kKeyUsageKeyAgreement = 0x08;

// usage: 1 signing, 2 encryption, other values no usage test. 0 or -1.
int ZDMS_LiteVerifyCert(CryptoApiContext *ctx, PCCA_CERT cert, int usage);
// 1 when the certificate passes every requested test; records nothing.
int CertMatchesFilter(const zv::capi::Certificate &cert, uint32_t filter);
// 0 or -1.
int ZDMS_VerifyCert(CryptoApiContext *ctx, PCCA_CERT cert, void *unused = nullptr);
void ZDMS_TestTrustStatus(CryptoApiContext *ctx, uint32_t error_status, uint32_t info_status,
                          PCCA_CERT cert);

namespace zdms {
// The platform's code for a chain's error status taken as a whole (0x4071 for others).
uint16_t trust_status_code(uint32_t error_status);
// The serial as hexadecimal text, most significant byte first, blank every two bytes.
std::string serial_text(const zv::capi::Certificate &cert);
}  // namespace zdms
