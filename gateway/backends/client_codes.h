// Result codes and fixed sizes shared by the mail-service clients and their TLS channel.
#ifndef ZV_BACKENDS_CLIENT_CODES_H
#define ZV_BACKENDS_CLIENT_CODES_H

#include <cstddef>
#include <cstdint>

#include "zcom_base.h"

namespace zvcli {

// The clients' own results.
constexpr ResultCode kConnProblems = 0xE06C0003u;   // "Connection problems"
constexpr ResultCode kServerError = 0xE06C0004u;    // "Server side returned error"
constexpr ResultCode kLineTooLong = 0xE0740001u;    // "Command line is too long"
constexpr ResultCode kSizeExceeded = 0xE06B0005u;   // "Message size exceeded ... %ld Mb"
constexpr ResultCode kStepFailed = 0xE0640002u;     // "Error 0x%X in function %s. Calling function: %s."
constexpr ResultCode kFreeText = 0xE0640009u;       // "%s"
constexpr ResultCode kInfoText = 0x20640005u;       // "%s" (information)
constexpr ResultCode kNoMemory = 0xE0650001u;

// Socket results of the common functions module.
constexpr ResultCode kStopSignal = 0xE0640003u;     // "Termination signal received"
constexpr ResultCode kPeerClosed = 0xE069000Au;
constexpr ResultCode kTimedOut = 0xE069000Bu;
constexpr ResultCode kRecvError = 0xE069000Cu;
constexpr ResultCode kSendError = 0xE0690009u;
constexpr ResultCode kSelectError = 0xE0690008u;

// Channel statuses (the values callers of the channel have always seen).
constexpr ResultCode kSecInternalError = 0x80090304u;
constexpr ResultCode kSecInsufficientMemory = 0x80090300u;
constexpr ResultCode kSecNoCredentials = 0x8009030Eu;
// Certificate check results.
constexpr ResultCode kCertExpired = 0x800B0101u;
constexpr ResultCode kCertUntrustedRoot = 0x800B0109u;
constexpr ResultCode kCertChaining = 0x800B010Au;
constexpr ResultCode kCertNameMismatch = 0x800B010Fu;
constexpr ResultCode kCertWrongUsage = 0x800B0110u;
constexpr ResultCode kCertRevoked = 0x800B010Cu;
constexpr ResultCode kCertInvalid = 0x800B0100u;    // TRUST_E_NOSIGNATURE-like catch-all

// Connection modes (m_use_tls).
constexpr int kModePlain = 0;
constexpr int kModeUpgrade = 1;
constexpr int kModeImplicit = 2;

// One reply line of any client must fit this many bytes (CRLF included).
constexpr std::size_t kReplyRoom = 16383;

// A size limit of 0 means "no limit"; even then a response never outgrows 32-bit counts.
constexpr std::uint64_t kNoLimitCeiling = 0xFFFFFFFFull;
inline std::uint64_t effective_limit(std::uint32_t size_limit) {
  return size_limit == 0 ? kNoLimitCeiling : size_limit;
}

}  // namespace zvcli

#endif
