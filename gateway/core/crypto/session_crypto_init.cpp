// Start-up of one user's crypto context (a member of the session base).
#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "core/cfg_params.h"
#include "core/crypto/cryptoctx.h"
#include "core/crypto/cryptoctx_final.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "jlog/jlog.h"
#include "zcom.h"

namespace {

std::once_flag g_final_registered;

// The contexts must be finalised while the S/MIME module, OpenSSL and the debug log still
// work. Handlers run in the reverse order of their registration, so one registered after
// OpenSSL and the module have started runs before their own clean-up.
void register_final() {
  std::call_once(g_final_registered, [] {
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(FinalCryptoContexts);
  });
}

}  // namespace

void FinalCryptoContexts() { g_cryptoctxlist.clear(); }

uint32_t CSession::InitCryptoContext(const std::string &email) {
  uint32_t rc = 0;
  func_trace_ret trace("InitCryptoContext", 1, &rc);
  uint32_t enabled = 0;
  if (cfg == nullptr || cfg->cf == nullptr) return rc;
  if (ZV_FAILED(cfg->cf->GetULONG(email.c_str(), "enabled", &enabled))) {
    enabled = 0;
    ZMSTACK_Clear(1);  // a missing key means "not enabled", not a failure
  }
  if (enabled == 0) return rc;

  cryptoctx local(cfg);
  const int created = MHA_create_context(&local.ctx);
  if (created != 0 || local.ctx == nullptr) {
    local.ctx = nullptr;
    rc = created != 0 ? static_cast<uint32_t>(created) : ZE_STEP_FAILED;
    return rc;
  }
  MHA_set_email_to_context(local.ctx, email.c_str());

  std::string profile;
  if (ZV_FAILED(cfg->cf->GetString(email.c_str(), "store_profile", profile))) {
    profile.clear();
    ZMSTACK_Clear(1);
  }
  jlvl(4, "email: %s, cryptoprofile: %s", email.c_str(), profile.c_str());
  const int init = profile.empty() ? MHA_zcert_init(local.ctx, nullptr, nullptr, nullptr)
                                   : MHA_zcert_init_profile(local.ctx, profile.c_str());
  if (init != 0) {
    jlvl(1, "MHA_zcert_init error: 0x%X", static_cast<unsigned>(init));
    rc = ZE_STEP_FAILED;
  }
  register_final();

  local.email = email;
  local.PeriodicCRLUpdate();
  g_cryptoctxlist.push_back(local);
  local.ctx = nullptr;  // the list's element alone owns the module context now
  return rc;
}
