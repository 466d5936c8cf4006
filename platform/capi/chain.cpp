/*
 * Verifies a certificate with OpenSSL against a snapshot of the system stores and expresses the
 * problems found as trust bits. build_chain first asks the snapshot for a remembered status and
 * verifies only on a miss, then stores the result with the time span in which it holds. During
 * verification a callback gathers the failures into the caller's ChainStatus and lets OpenSSL go
 * on. The error bits therefore carry the verdict, while the boolean results only say whether
 * verification could be run.
 */
#include "capi/chain.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "capi/capi_error.h"
#include "capi/cert_store.h"
#include "capi/gost_engine.h"
#include "capi/system_stores.h"

namespace zv::capi {

namespace {

// Several OpenSSL codes share one bit: a certificate that is not yet valid and one that has
// expired both give kTrustNotTimeValid.
uint32_t trust_bit(int err) {
  switch (err) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return kTrustNotTimeValid;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return kTrustSignatureNotValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return kTrustUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kTrustPartialChain;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return kTrustInvalidBasicConstraints;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      return kTrustNotValidForUsage;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return kTrustInvalidExtension;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return kTrustInvalidPolicy;
    case X509_V_ERR_PERMITTED_VIOLATION:
      return kTrustNotPermittedNameConstraint;
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return kTrustExcludedNameConstraint;
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
      return kTrustUnsupportedNameConstraint;
    default:
      // An unlisted failure still sets a bit, so it cannot pass for a chain without errors.
      return kTrustOther;
  }
}

// Collects every failure as a status bit and lets the build go on, as the platform's chain
// engine reports all problems of a chain at once.
int collect_status(int ok, X509_STORE_CTX *ctx) {
  if (!ok) {
    auto *status = static_cast<ChainStatus *>(X509_STORE_CTX_get_ex_data(ctx, 0));
    // Bits add up over the calls: an expired certificate (0x1) under an untrusted root (0x20) ends
    // as 0x21.
    if (status) status->error |= trust_bit(X509_STORE_CTX_get_error(ctx));
  }
  // A nonzero return tells OpenSSL to ignore the failure and continue. With 0 it would stop at the
  // first problem, and later ones would be missing from the status.
  return 1;
}

struct CtxDel {
  void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};

}  // namespace

namespace {

// Builds the chain against the snapshot's anchors and intermediates.
bool verify_chain(const SystemStores &stores, const Certificate &cert, time_t now,
                  ChainStatus &status) {
  std::unique_ptr<X509_STORE_CTX, CtxDel> ctx(X509_STORE_CTX_new());
  if (!ctx || !stores.anchors() || !stores.intermediates() ||
      X509_STORE_CTX_init(ctx.get(), stores.anchors(), cert.get(), stores.intermediates()) != 1) {
    ERR_clear_error();
    set_last_error(kErrNotEnoughMemory);
    return false;
  }
  // Validity is judged at the caller's time instead of the current clock. This and the next two
  // settings must follow X509_STORE_CTX_init, which resets the context.
  X509_STORE_CTX_set_time(ctx.get(), 0, now);
  // Slot 0 is where collect_status looks for the status. The pointer is borrowed, so the status
  // has to outlive the verification.
  X509_STORE_CTX_set_ex_data(ctx.get(), 0, &status);
  X509_STORE_CTX_set_verify_cb(ctx.get(), collect_status);
  // The return value is dropped because the callback overrides failures; the outcome is in
  // status.error.
  X509_verify_cert(ctx.get());
  ERR_clear_error();
  // The chain still belongs to ctx and is valid only while ctx lives.
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx.get());
  if (cert.self_signed()) status.info |= kTrustInfoSelfSigned;
  // More than one element means that an issuer was found for the certificate.
  if (chain && sk_X509_num(chain) > 1) status.info |= kTrustInfoPreferredIssuer;
  return true;
}

// The instants between which neither the certificate nor any certificate of the stores
// changes its time validity: the chain's status holds for all of them.
void validity_window(const SystemStores &stores, const Certificate &cert, time_t now, time_t &from,
                     time_t &until) {
  std::vector<time_t> edges = stores.time_edges();
  // The certificate need not be in any store, so its own two dates are added to the stores' edges.
  // A date that does not parse adds no edge.
  for (const ASN1_TIME *t : {X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())}) {
    // ASN1_TIME_to_tm gives UTC fields, hence timegm; mktime would shift them by the local time
    // zone.
    struct tm tm {};
    if (t != nullptr && ASN1_TIME_to_tm(t, &tm) == 1) edges.push_back(timegm(&tm));
  }
  std::sort(edges.begin(), edges.end());
  time_window(edges, now, from, until);
}

}  // namespace

bool build_chain(const Certificate &cert, time_t now, ChainStatus &status) {
  ensure_gost_engine();
  // verify_chain only ORs bits in, so leftovers from an earlier use of status would otherwise show
  // up in the result.
  status = ChainStatus{};
  // One snapshot serves the lookup, the verification and the storing, so a status is remembered
  // beside the stores it was computed from.
  auto stores = system_stores();
  const std::string thumbprint = cert.thumbprint();
  if (stores->recall_chain(thumbprint, now, status)) return true;
  // A chain that could not be built is not remembered, so the next call tries again.
  if (!verify_chain(*stores, cert, now, status)) return false;
  time_t from = 0, until = 0;
  validity_window(*stores, cert, now, from, until);
  stores->remember_chain(thumbprint, from, until, status);
  return true;
}

}  // namespace zv::capi
