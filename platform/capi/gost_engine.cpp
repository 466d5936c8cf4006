#include "capi/gost_engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <mutex>

namespace zv::capi {
namespace {

// The engine builds the curve of a parameter set the first time a key of that set is decoded
// or made, and keeps it without a lock of its own: two threads meeting their first key of one
// set at once race on it. Making parameters of every set once, here under the once flag,
// leaves nothing for later threads to build.
void make_params(int nid, const char *paramset) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
  EVP_PKEY *params = nullptr;
  // A set this engine lacks fails here and is simply not built.
  if (ctx != nullptr && EVP_PKEY_paramgen_init(ctx) == 1 &&
      EVP_PKEY_CTX_ctrl_str(ctx, "paramset", paramset) > 0)
    EVP_PKEY_paramgen(ctx, &params);
  EVP_PKEY_free(params);
  EVP_PKEY_CTX_free(ctx);
}

void build_curves_once() {
  // GOST R 34.10-2001 and -2012 (256) keys name their sets alike; -2012 (512) has its own.
  const char *const short_sets[] = {"0", "A", "B", "C", "XA", "XB", "TCA", "TCB", "TCC", "TCD"};
  const char *const long_sets[] = {"A", "B", "C", "id-tc26-gost-3410-2012-512-paramSetTest"};
  for (const char *name : short_sets) {
    make_params(NID_id_GostR3410_2001, name);
    make_params(NID_id_GostR3410_2012_256, name);
  }
  for (const char *name : long_sets) make_params(NID_id_GostR3410_2012_512, name);
  ERR_clear_error();
}

}  // namespace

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
      build_curves_once();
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
