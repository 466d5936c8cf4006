#include "capi/gost_engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>

#include <mutex>

namespace zv::capi {

bool ensure_gost_engine() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    ENGINE *e = ENGINE_by_id("gost");
    if (e == nullptr) {
      ERR_clear_error();
      return;
    }
    if (ENGINE_init(e) == 1) {
      ENGINE_register_digests(e);
      ENGINE_register_ciphers(e);
      ENGINE_register_pkey_meths(e);
      ENGINE_register_pkey_asn1_meths(e);
      loaded = true;
      // The functional reference stays for the life of the process.
    }
    ENGINE_free(e);
    ERR_clear_error();
  });
  return loaded;
}

bool gost_engine_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (!ensure_gost_engine()) return;
    if (ENGINE *e = ENGINE_by_id("gost")) {
      ENGINE_ctrl_cmd_string(e, "CRYPT_PARAMS", "id-Gost28147-89-CryptoPro-A-ParamSet", 0);
      ENGINE_free(e);
    }
    ERR_clear_error();
    ready = true;
  });
  return ready;
}

}  // namespace zv::capi
