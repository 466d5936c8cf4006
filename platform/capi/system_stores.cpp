/*
 * Builds a shared snapshot of all system stores and swaps it for a new one only when some store's
 * contents differ. A look-up goes first to the snapshot this thread took under its current hold,
 * then to a fresh listing compared with the process-wide snapshot. Each snapshot builds its
 * OpenSSL objects and time edges once, on first demand, and keeps chain and revocation answers
 * under a mutex of its own, so those answers vanish with the snapshot they were worked out from.
 */
#include "capi/system_stores.h"

#include <openssl/err.h>

#include <algorithm>
#include <limits>

#include "capi/capi_error.h"
#include "capi/gost_engine.h"

namespace zv::capi {

namespace {

constexpr size_t kMaxRemembered = 4096;  // answers per snapshot; more empties the memo

std::mutex g_mutex;
// Never destroyed, like the store cache: OpenSSL's clean-up at exit runs first.
std::shared_ptr<const SystemStores> &g_current = *new std::shared_ptr<const SystemStores>;

bool time_of(const ASN1_TIME *t, time_t &out) {
  struct tm tm {};
  // ASN1_TIME_to_tm reads a null time as the current time, so null is refused first. timegm then
  // takes the fields as UTC, whatever the local zone.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  out = timegm(&tm);
  return true;
}

// Contents are compared by pointer: the store cache returns the same object while a store is
// unchanged, and the old snapshot keeps its objects alive, so an address cannot be reused for
// different contents. Order matters as well.
bool same_stores(const std::vector<SystemStores::Store> &a,
                 const std::vector<SystemStores::Store> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name.location != b[i].name.location || a[i].name.store != b[i].name.store ||
        a[i].contents != b[i].contents || a[i].open_error != b[i].open_error)
      return false;
  }
  return true;
}

}  // namespace

SystemStores::SystemStores(std::vector<Store> stores) : stores_(std::move(stores)) {}

// Both pointers are still null if nobody asked for the material; the OpenSSL calls accept that.
SystemStores::~SystemStores() {
  X509_STORE_free(anchors_);
  sk_X509_pop_free(intermediates_, X509_free);
}

// Runs only through material_once_, which is what lets a const method fill the mutable fields
// without taking a lock.
void SystemStores::build_material() const {
  ensure_gost_engine();
  anchors_ = X509_STORE_new();
  intermediates_ = sk_X509_new_null();
  for (const Store &s : stores_) {
    if (!s.contents) continue;
    const bool root = s.name.store == "Root";
    for (const Certificate &c : s.contents->certificates) {
      if (root && anchors_) {
        X509_STORE_add_cert(anchors_, c.get());
      } else if (!root && intermediates_) {
        // The stack takes over a reference instead of adding one, unlike X509_STORE_add_cert. The
        // extra reference is released by the destructor, or here when the push fails.
        X509_up_ref(c.get());
        if (!sk_X509_push(intermediates_, c.get())) X509_free(c.get());
      }
      time_t t = 0;
      if (time_of(X509_get0_notBefore(c.get()), t)) edges_.push_back(t);
      if (time_of(X509_get0_notAfter(c.get()), t)) edges_.push_back(t);
    }
  }
  std::sort(edges_.begin(), edges_.end());
  ERR_clear_error();
}

X509_STORE *SystemStores::anchors() const {
  std::call_once(material_once_, [this] { build_material(); });
  return anchors_;
}

STACK_OF(X509) * SystemStores::intermediates() const {
  std::call_once(material_once_, [this] { build_material(); });
  return intermediates_;
}

const std::vector<time_t> &SystemStores::time_edges() const {
  std::call_once(material_once_, [this] { build_material(); });
  return edges_;
}

bool SystemStores::recall_chain(const std::string &thumbprint, time_t now,
                                ChainStatus &status) const {
  std::lock_guard<std::mutex> lock(memo_mutex_);
  auto it = chains_.find(thumbprint);
  // The window is half-open: an answer kept for 200..300 serves 200 and 299 but not 300. On a miss
  // status is left untouched.
  if (it == chains_.end() || now < it->second.from || now >= it->second.until) return false;
  status = it->second.status;
  return true;
}

void SystemStores::remember_chain(const std::string &thumbprint, time_t from, time_t until,
                                  const ChainStatus &status) const {
  std::lock_guard<std::mutex> lock(memo_mutex_);
  // A full memo is emptied as a whole, even when the thumbprint is already in it; the answers lost
  // are merely worked out again.
  if (chains_.size() >= kMaxRemembered) chains_.clear();
  chains_[thumbprint] = ChainMemo{from, until, status};
}

bool SystemStores::recall_revoked(const std::string &thumbprint, bool &revoked) const {
  std::lock_guard<std::mutex> lock(memo_mutex_);
  auto it = revoked_.find(thumbprint);
  if (it == revoked_.end()) return false;
  revoked = it->second;
  return true;
}

void SystemStores::remember_revoked(const std::string &thumbprint, bool revoked) const {
  std::lock_guard<std::mutex> lock(memo_mutex_);
  if (revoked_.size() >= kMaxRemembered) revoked_.clear();
  revoked_[thumbprint] = revoked;
}

namespace {

// The snapshot of the stores as they are on disk now.
std::shared_ptr<const SystemStores> current_stores() {
  std::vector<SystemStores::Store> stores;
  const std::string root = store_root();
  for (auto &name : list_system_stores()) {
    SystemStores::Store s;
    // An unreadable location comes as an empty store name: its path cannot be listed either.
    s.contents = cached_store(root + "/" + name.location + "/" + name.store);
    // Read straight after the failed look-up, before another call can replace the last error.
    if (!s.contents) s.open_error = last_error();
    s.name = std::move(name);
    stores.push_back(std::move(s));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // When nothing changed, the list just built is dropped and the old snapshot returned, with its
  // anchors and remembered answers.
  if (!g_current || !same_stores(g_current->stores(), stores))
    g_current = std::make_shared<const SystemStores>(std::move(stores));
  return g_current;
}

// The snapshot this thread took under its current hold, and the hold's number.
thread_local uint64_t t_held_epoch = 0;
thread_local std::shared_ptr<const SystemStores> t_held;

}  // namespace

std::shared_ptr<const SystemStores> system_stores() {
  const uint64_t epoch = hold_epoch();
  // Hold numbers start at 1 and are not shared between threads, so a snapshot left from an earlier
  // hold cannot match; forget_store also changes the number.
  if (epoch != 0 && epoch == t_held_epoch && t_held) return t_held;
  std::shared_ptr<const SystemStores> now = current_stores();
  t_held_epoch = epoch;
  // Outside a hold nothing is kept, so an idle thread does not keep an old snapshot alive.
  t_held = epoch != 0 ? now : nullptr;
  return now;
}

// With edges 100, 200, 300 and now 200, upper_bound finds 300, giving from 200 and until 300. With
// now 50 the window runs from the smallest time to 100; empty edges give the whole range.
void time_window(const std::vector<time_t> &edges, time_t now, time_t &from, time_t &until) {
  auto after = std::upper_bound(edges.begin(), edges.end(), now);
  until = after == edges.end() ? std::numeric_limits<time_t>::max() : *after;
  from = after == edges.begin() ? std::numeric_limits<time_t>::min() : *(after - 1);
}

}  // namespace zv::capi
