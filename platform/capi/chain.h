// Certificate chains built against the trust anchors of the Root stores of every location;
// every other store offers intermediate certificates. No revocation check: callers decide
// revocation themselves. The result is the platform's trust status (error and info bits).
#pragma once
#include <cstdint>
#include <ctime>

#include "capi/certificate.h"

namespace zv::capi {

// Error status bits of a chain (CERT_TRUST_*).
constexpr uint32_t kTrustNotTimeValid = 0x1;
constexpr uint32_t kTrustRevoked = 0x4;
constexpr uint32_t kTrustSignatureNotValid = 0x8;
constexpr uint32_t kTrustNotValidForUsage = 0x10;
constexpr uint32_t kTrustUntrustedRoot = 0x20;
constexpr uint32_t kTrustCyclic = 0x80;
constexpr uint32_t kTrustInvalidExtension = 0x100;
constexpr uint32_t kTrustInvalidPolicy = 0x200;
constexpr uint32_t kTrustInvalidBasicConstraints = 0x400;
constexpr uint32_t kTrustInvalidNameConstraints = 0x800;
constexpr uint32_t kTrustUnsupportedNameConstraint = 0x1000;
constexpr uint32_t kTrustNotPermittedNameConstraint = 0x4000;
constexpr uint32_t kTrustExcludedNameConstraint = 0x8000;
constexpr uint32_t kTrustPartialChain = 0x10000;
// A failure the platform has no bit for.
constexpr uint32_t kTrustOther = 0x80000000u;

// Info status bits.
constexpr uint32_t kTrustInfoSelfSigned = 0x8;
constexpr uint32_t kTrustInfoPreferredIssuer = 0x100;

struct ChainStatus {
  uint32_t error = 0;
  uint32_t info = 0;
};

// false only when the chain could not be built at all (out of memory); the last error is set.
bool build_chain(const Certificate &cert, time_t now, ChainStatus &status);

}  // namespace zv::capi
