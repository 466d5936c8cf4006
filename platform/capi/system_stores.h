// Every system store under the store root as one immutable snapshot, shared by the whole
// process. A look-up lists the stores and checks each one's files (store_cache.h); while
// nothing changed it returns the same snapshot, so that the trust anchors built from it and
// the answers remembered under it (chain status, revocation) serve every later look-up. Any
// change to any store gives a new snapshot with nothing remembered. Thread-safe.
#pragma once
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capi/cert_store.h"
#include "capi/chain.h"
#include "capi/store_cache.h"

namespace zv::capi {

class SystemStores {
 public:
  struct Store {
    SystemStoreName name;
    std::shared_ptr<const StoreContents> contents;  // null: the store could not be opened
    uint32_t open_error = 0;                        // the last error of that failure
  };

  explicit SystemStores(std::vector<Store> stores);
  ~SystemStores();
  SystemStores(const SystemStores &) = delete;
  SystemStores &operator=(const SystemStores &) = delete;

  const std::vector<Store> &stores() const { return stores_; }

  // The certificates of every Root store as trust anchors, and those of every other store as
  // intermediates; built on first use, shared (OpenSSL only reads them while verifying).
  X509_STORE *anchors() const;
  STACK_OF(X509) * intermediates() const;
  // Every notBefore and notAfter of the certificates of all stores, sorted: between two of
  // them no certificate of the stores changes its time validity.
  const std::vector<time_t> &time_edges() const;

  // A chain status remembered for the certificate with this thumbprint, valid from..until
  // (the instants at which no certificate involved changes its time validity).
  bool recall_chain(const std::string &thumbprint, time_t now, ChainStatus &status) const;
  void remember_chain(const std::string &thumbprint, time_t from, time_t until,
                      const ChainStatus &status) const;
  // A revocation answer remembered for the certificate with this thumbprint.
  bool recall_revoked(const std::string &thumbprint, bool &revoked) const;
  void remember_revoked(const std::string &thumbprint, bool revoked) const;

 private:
  struct ChainMemo {
    time_t from = 0, until = 0;
    ChainStatus status;
  };
  void build_material() const;

  std::vector<Store> stores_;
  mutable std::once_flag material_once_;
  mutable X509_STORE *anchors_ = nullptr;
  mutable STACK_OF(X509) *intermediates_ = nullptr;
  mutable std::vector<time_t> edges_;
  mutable std::mutex memo_mutex_;
  mutable std::map<std::string, ChainMemo> chains_;
  mutable std::map<std::string, bool> revoked_;
};

// The snapshot of the stores as they are now.
std::shared_ptr<const SystemStores> system_stores();

// The instant bounds of now within sorted edges: the last edge at or before now (or the
// smallest time) and the first edge after it (or the largest time).
void time_window(const std::vector<time_t> &edges, time_t now, time_t &from, time_t &until);

}  // namespace zv::capi
