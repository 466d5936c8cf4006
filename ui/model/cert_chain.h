// The certification path of a certificate over what the certificate stores hold, with the
// status of each link, and whether a private key sits beside the certificate. Gathering the
// stores is apart from the walk, so the walk can be tested on any set of certificates.
#ifndef TMRUI_MODEL_CERT_CHAIN_H
#define TMRUI_MODEL_CERT_CHAIN_H

#include <ctime>
#include <vector>

#include "capi/certificate.h"
#include "capi/crl.h"

namespace tmrui {

// What the stores offer for a certificate's path.
struct StoreContext {
  std::vector<zv::capi::Certificate> anchors;  // certificates of the Root stores
  std::vector<zv::capi::Certificate> others;   // certificates of every other store
  std::vector<zv::capi::Crl> crls;             // revocation lists of every store
  bool private_key = false;                    // a key file beside it in CurrentUser/MY
};

// Reads every store below the store root (unreadable stores are left out).
StoreContext gather_store_context(const zv::capi::Certificate &cert);

// Worst first: a link shows the first of these that applies.
enum class LinkStatus { kRevoked, kExpired, kNotYetValid, kUntrusted, kValid };

struct ChainLink {
  zv::capi::Certificate cert;
  LinkStatus status = LinkStatus::kValid;
};

// Longest path walked; a longer one ends there and is not trusted.
constexpr size_t kMaxChainLength = 10;

// The path from the certificate (first) up to its root (last). An issuer is a store
// certificate whose name and key match (its key verifies the signature). A link is revoked
// when a list signed by its issuer names it, expired or not yet valid by its period at `now`,
// and untrusted when the path does not end at a certificate of a Root store.
std::vector<ChainLink> build_cert_chain(const zv::capi::Certificate &cert,
                                        const StoreContext &stores, time_t now);

// The certificate's own status: its own link's, else the first problem above it.
LinkStatus chain_status(const std::vector<ChainLink> &chain);

}  // namespace tmrui

#endif
