/*
 * Decides whether a certificate may be used and records why when it may not. CertMatchesFilter
 * answers silently and suits searches through many certificates, while ZDMS_VerifyCert builds the
 * chain, looks at its status and then at revocation, and leaves an error in the context. A bad
 * chain status goes through ZDMS_TestTrustStatus, which turns it into a code and adds the subject
 * and serial to the record. Except for the revocation lookup, time-dependent checks are given the
 * present time, so the same certificate can pass today and fail later.
 */
#include "cca_checks.h"

#include <openssl/x509.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "capi/capi_error.h"
#include "capi/chain.h"
#include "capi/name_text.h"
#include "cca_error.h"
#include "cca_provider.h"
#include "cca_store_walk.h"

namespace {

struct AlgorithmPair {
  const char *signature;
  const char *public_key;
};

// Signature and key algorithm must match within one row; two identifiers that each occur somewhere
// are not enough. For example, 1.2.643.7.1.1.3.2 is accepted with 1.2.643.2.2.19 but not with
// 1.2.643.2.2.20.
constexpr AlgorithmPair kGostPairs[] = {
    {"1.2.643.2.2.4", "1.2.643.2.2.20"},    {"1.2.643.2.2.4", "1.2.643.2.2.19"},
    {"1.2.643.2.2.3", "1.2.643.2.2.20"},    {"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.1.1"},
    {"1.2.643.2.2.3", "1.2.643.2.2.19"},    {"1.2.643.7.1.1.3.2", "1.2.643.2.2.19"},
    {"1.2.643.2.2.3", "1.2.643.7.1.1.1.1"},
};

bool gost_pair(const zv::capi::Certificate &cert) {
  std::string sig = cert.signature_algorithm_oid(), key = cert.public_key_algorithm_oid();
  for (const auto &p : kGostPairs)
    if (strcasecmp(sig.c_str(), p.signature) == 0 && strcasecmp(key.c_str(), p.public_key) == 0)
      return true;
  return false;
}

// Key encipherment or key agreement: either lets a key carry a session key.
constexpr uint8_t kEncryptUsage = kKeyUsageKeyEncipherment | kKeyUsageKeyAgreement;

struct TrustRow {
  uint32_t status;
  uint16_t code;
};

// The codes do not rise evenly with the status bits (0x10000 gives 0x406D, 0x1000000 gives
// 0x406B), so they are looked up and not computed.
constexpr TrustRow kTrustCodes[] = {
    {0x1, 0x405B},       {0x2, 0x405C},       {0x4, 0x405D},     {0x8, 0x405E},
    {0x10, 0x405F},      {0x20, 0x4060},      {0x40, 0x4061},    {0x80, 0x4062},
    {0x100, 0x4063},     {0x200, 0x4064},     {0x400, 0x4065},   {0x800, 0x4066},
    {0x1000, 0x4067},    {0x2000, 0x4068},    {0x4000, 0x4069},  {0x8000, 0x406A},
    {0x10000, 0x406D},   {0x20000, 0x406E},   {0x40000, 0x406F}, {0x80000, 0x4070},
    {0x1000000, 0x406B}, {0x2000000, 0x406C},
};

}  // namespace

namespace zdms {

// The whole value is compared, not its bits: 0x20 gives 0x4060, but 0x21, two conditions at once,
// matches no row and gives 0x4071.
uint16_t trust_status_code(uint32_t error_status) {
  for (const auto &row : kTrustCodes)
    if (row.status == error_status) return row.code;
  return 0x4071;
}

// The stored bytes run from the least significant up, so they are walked backwards. Bytes 34 12 AB
// become "AB12 34": the pairs are counted from the front, and an odd count leaves a single byte at
// the end.
std::string serial_text(const zv::capi::Certificate &cert) {
  auto sn = cert.serial_le();
  std::string out;
  size_t pos = 0;
  for (auto it = sn.rbegin(); it != sn.rend(); ++it, ++pos) {
    if (pos > 0 && pos % 2 == 0) out += ' ';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", *it);
    out += hex;
  }
  return out;
}

}  // namespace zdms

int ZDMS_LiteVerifyCert(CryptoApiContext *ctx, PCCA_CERT handle, int usage) {
  // The same checks the operations make, with the validity period taken at the present time.
  return zdms::check_cert_usage_at(ctx, handle, usage, std::time(nullptr));
}

// Filter bits add up: each one set is a further condition, and an empty certificate fails even
// with no bit set.
int CertMatchesFilter(const zv::capi::Certificate &cert, uint32_t filter) {
  if (!cert) return 0;
  if ((filter & kFilterTimeValid) && cert.time_validity(std::time(nullptr)) != 0) return 0;
  if ((filter & kFilterGostAlgorithms) && !gost_pair(cert)) return 0;
  if ((filter & kFilterNotRevoked) && zdms::is_cert_revoked(cert)) return 0;
  // A certificate without a key-usage extension passes both usage tests. With a usage byte of 0x08
  // it passes the encryption test and fails the signing one.
  auto ku = cert.key_usage();
  if ((filter & kFilterSignUsage) && ku && !(*ku & kKeyUsageDigitalSignature)) return 0;
  if ((filter & kFilterEncryptUsage) && ku && !(*ku & kEncryptUsage)) return 0;
  return 1;
}

void ZDMS_TestTrustStatus(CryptoApiContext *ctx, uint32_t error_status, uint32_t info_status,
                          PCCA_CERT handle) {
  char status[48];
  std::snprintf(status, sizeof status, "[Error:%08X, Info:%08X]", error_status, info_status);
  std::string subject;
  const auto &cert = zdms::cert_of(handle);
  if (cert) {
    subject = zv::capi::x500_name_text_reversed(X509_get_subject_name(cert.get()));
    // The subject is cut before the serial is added, so a very long name cannot push the serial
    // out of the text.
    if (subject.size() > 8191) subject.resize(8191);
    if (!subject.empty()) subject += " [" + zdms::serial_text(cert) + "]";
  }
  RecordCcaError(ctx, false, zdms::trust_status_code(error_status), status, subject.c_str(),
                 "ZDMS_TestTrustStatus", "ZDMS_VerifyCert()");
}

// The three failures are recorded differently: 0x400A when no chain could be built, a code from
// the trust table when the chain has an error status, and 0x4054 when the certificate is revoked.
// Revocation is looked up only after the chain has passed.
int ZDMS_VerifyCert(CryptoApiContext *ctx, PCCA_CERT handle, void *) {
  const auto &cert = zdms::cert_of(handle);
  zv::capi::ChainStatus status;
  if (!zv::capi::build_chain(cert, std::time(nullptr), status)) {
    RecordCcaError(ctx, true, 0x400A, nullptr, nullptr, "CertGetCertificateChain()",
                   "ZDMS_VerifyCert()");
    return -1;
  }
  if (status.error != 0) {
    ZDMS_TestTrustStatus(ctx, status.error, status.info, handle);
    return -1;
  }
  if (zdms::is_cert_revoked(cert)) {
    RecordCcaError(ctx, false, 0x4054, nullptr, nullptr, "(EnumArg.IsCertInCrl)",
                   "ZDMS_VerifyCert()");
    return -1;
  }
  return 0;
}
