#include "model/cert_chain.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "capi/cert_store.h"
#include "capi/gost_engine.h"
#include "fs/file_ops.h"

namespace tmrui {
namespace {

using zv::capi::Certificate;

bool verifies(const Certificate &child, const Certificate &issuer) {
  if (X509_check_issued(issuer.get(), child.get()) != X509_V_OK) return false;
  EVP_PKEY *key = X509_get0_pubkey(issuer.get());
  const bool ok = key != nullptr && X509_verify(child.get(), key) == 1;
  ERR_clear_error();
  return ok;
}

bool is_anchor(const Certificate &cert, const StoreContext &stores) {
  for (const auto &a : stores.anchors)
    if (a.same_encoding(cert)) return true;
  return false;
}

// The issuer among the anchors first, then among the other stores' certificates.
Certificate find_issuer(const Certificate &cert, const StoreContext &stores) {
  for (const auto *set : {&stores.anchors, &stores.others})
    for (const auto &candidate : *set)
      if (!candidate.same_encoding(cert) && verifies(cert, candidate)) return candidate;
  return {};
}

bool revoked(const Certificate &cert, const Certificate &issuer, const StoreContext &stores) {
  if (!issuer) return false;
  for (const auto &list : stores.crls)
    if (list.lists(cert) && list.signed_by(issuer)) return true;
  return false;
}

LinkStatus own_status(const Certificate &cert, const Certificate &issuer,
                      const StoreContext &stores, time_t now) {
  if (revoked(cert, issuer, stores)) return LinkStatus::kRevoked;
  const int period = cert.time_validity(now);
  if (period > 0) return LinkStatus::kExpired;
  if (period < 0) return LinkStatus::kNotYetValid;
  return LinkStatus::kValid;
}

bool has_key_file(const Certificate &cert) {
  const std::string base = zv::capi::store_root() + "/CurrentUser/MY/" + cert.thumbprint();
  struct ::stat st {};
  return (zv::stat_path(base + ".key", st) && S_ISREG(st.st_mode)) ||
         (zv::stat_path(base + ".p12", st) && S_ISREG(st.st_mode));
}

}  // namespace

StoreContext gather_store_context(const Certificate &cert) {
  zv::capi::ensure_gost_engine();
  StoreContext out;
  for (const auto &name : zv::capi::list_system_stores()) {
    auto store = zv::capi::CertStore::open_system(name.location, name.store, false);
    if (!store) continue;
    auto &into = name.store == "Root" ? out.anchors : out.others;
    for (auto &c : store->certificates()) into.push_back(std::move(c));
    for (auto &l : store->crls()) out.crls.push_back(std::move(l));
  }
  out.private_key = has_key_file(cert);
  return out;
}

std::vector<ChainLink> build_cert_chain(const Certificate &cert, const StoreContext &stores,
                                        time_t now) {
  zv::capi::ensure_gost_engine();
  std::vector<ChainLink> chain;
  Certificate current = cert;
  bool trusted = false;
  while (current && chain.size() < kMaxChainLength) {
    trusted = is_anchor(current, stores);
    const bool top = trusted || verifies(current, current);
    Certificate issuer = top ? Certificate() : find_issuer(current, stores);
    chain.push_back({current, own_status(current, issuer, stores, now)});
    current = issuer;
  }
  if (!trusted) {
    for (auto &link : chain)
      if (link.status == LinkStatus::kValid) link.status = LinkStatus::kUntrusted;
  }
  return chain;
}

LinkStatus chain_status(const std::vector<ChainLink> &chain) {
  for (const auto &link : chain)
    if (link.status != LinkStatus::kValid) return link.status;
  return LinkStatus::kValid;
}

}  // namespace tmrui
