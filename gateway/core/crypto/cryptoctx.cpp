/*
 * Holds crypto contexts in one global list, looked up by e-mail address; an entry finalizes and
 * closes its context when destroyed.
 */
#include "core/crypto/cryptoctx.h"

#include <strings.h>

#include "core/crypto/cryptoctx_extras.h"
#include "jlog/jlog.h"

std::list<cryptoctx> g_cryptoctxlist;

cryptoctx::cryptoctx(CfgParams *cfg)
    : cfg(cfg), lock_(std::make_unique<std::mutex>()), extras_(std::make_unique<Extras>()) {
  jlvl(8, "cryptoctx C-tor");
}

// The copy shares the ctx handle but gets its own mutex and extras; since each destructor closes a
// non-null ctx, copy only before ctx is set.
cryptoctx::cryptoctx(const cryptoctx &other)
    : email(other.email),
      ctx(other.ctx),
      cfg(other.cfg),
      lock_(std::make_unique<std::mutex>()),
      extras_(std::make_unique<Extras>()) {
  jlvl(8, "cryptoctx copy C-tor");
}

cryptoctx::~cryptoctx() {
  jlvl(8, "cryptoctx D-tor");
  extras_.reset();  // the further contexts end before the one whose key they copied
  if (ctx != nullptr) {
    jlvl(4, "MHA_zcert_final");
    MHA_zcert_final(ctx);
    MHA_close_context(ctx);
    ctx = nullptr;
  }
}

// Ignores letter case; the pointer refers into the list, so it lasts only while that entry stays
// there.
cryptoctx *FindCryptoContext(const std::string &email) {
  for (cryptoctx &c : g_cryptoctxlist)
    if (c.email.size() == email.size() && ::strcasecmp(c.email.c_str(), email.c_str()) == 0)
      return &c;
  return nullptr;
}
