// A user's module context for one encoding: the first context, or a further one made like it
// when every context of the user is busy.
#include "core/crypto/cryptoctx.h"
#include "core/crypto/cryptoctx_extras.h"
#include "jlog/jlog.h"
#include "zcom.h"

// Made while the caller holds extras.lock. The key is copied from this context's module
// state without its lock: the certificate and key it reads are set when the context is made
// and never changed, and encoding and decoding on this context only read the key meanwhile.
cryptoctx *cryptoctx::make_extra(Extras &extras) {
  auto extra = std::make_unique<cryptoctx>(cfg);
  extra->email = email;
  if (MHA_create_context(&extra->ctx) != 0 || extra->ctx == nullptr) {
    extra->ctx = nullptr;
    return nullptr;
  }
  MHA_set_email_to_context(extra->ctx, extra->email.c_str());
  const int init = MHA_zcert_init_like(extra->ctx, ctx);
  if (init != 0) {
    jlvl(1, "MHA_zcert_init_like error: 0x%X", static_cast<unsigned>(init));
    return nullptr;  // the destructor finalises and closes the half-made context
  }
  extras.made.push_back(std::move(extra));
  jlvl(4, "encoding contexts of %s: %zu", email.c_str(), extras.made.size() + 1);
  return extras.made.back().get();
}

// Ends the further contexts once each is free, when the first context's revocation lists were
// refreshed since they were made: they hold the certificates of before the refresh. New ones
// are made like the first context as it is now. Called with lock held.
void cryptoctx::Extras::end_stale() {
  const uint32_t now = refreshes.load();
  if (now == made_after) return;
  for (auto &extra : made) std::lock_guard<std::mutex> wait_free(extra->lock());
  made.clear();
  made_after = now;
}

cryptoctx::Lease cryptoctx::lease_for_encoding() {
  Lease lease{this, std::unique_lock<std::mutex>(lock(), std::try_to_lock)};
  if (lease.hold.owns_lock() || ctx == nullptr) {
    if (!lease.hold.owns_lock()) lease.hold.lock();
    return lease;
  }
  {
    std::lock_guard<std::mutex> guard(extras_->lock);
    extras_->end_stale();
    for (const auto &extra : extras_->made) {
      std::unique_lock<std::mutex> hold(extra->lock(), std::try_to_lock);
      if (hold.owns_lock()) return Lease{extra.get(), std::move(hold)};
    }
    if (!extras_->refused && extras_->made.size() + 1 < kMaxEncodingContexts) {
      cryptoctx *extra = make_extra(*extras_);
      if (extra != nullptr) return Lease{extra, std::unique_lock<std::mutex>(extra->lock())};
      extras_->refused = true;
      ZMSTACK_Clear(3);  // the first context still serves: not this message's failure
    }
  }
  lease.hold.lock();
  return lease;
}

size_t cryptoctx::encoding_contexts_made() {
  std::lock_guard<std::mutex> guard(extras_->lock);
  return extras_->made.size();
}
