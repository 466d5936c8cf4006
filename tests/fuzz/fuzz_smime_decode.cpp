// The decoder on an opened layer (as decryption leaves it): the signed-message split, the
// inner package, the object chain, the report and the attachment signature records.
#include <cstdint>

#include "decode_result.h"
#include "decoder_open.h"
#include "decoder_state.h"
#include "smime_context.h"
#include "tmrsmime.h"
#include "zcom.h"

namespace {
MHA_CTX *context() {
  static MHA_CTX *ctx = [] {
    MHA_CTX *c = nullptr;
    MHA_create_context(&c);
    return c;
  }();
  return ctx;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MHA_CTX *ctx = context();
  if (ctx == nullptr || size == 0) return 0;
  smime::DecoderState *state = smime::decoder_state(ctx);
  smime::reset_decode(ctx, *state);
  if (smime::create_result(ctx) != 0) return 0;
  // The first byte picks the protection bits and the checks, the rest is the layer.
  ctx->InSmimeFlag = (data[0] & 1 ? MHD_SIGNED_DATA : 0) | MHD_SKIP_SIGN_CHECK |
                     (data[0] & 2 ? MHD_SKIP_ATTACH_CHECK : 0) | MHD_HIDE_SIGN_FILES;
  int flags = ctx->InSmimeFlag;
  smime::Cursor cursor{data + 1, size - 1};
  if (smime::open_layer(ctx, *state, cursor, ctx->InSmimeFlag & 0xF, &flags) == 0) {
    smime::close_result(ctx);
    MHA_OBJECT *o = nullptr;
    while (MHA_decode_extract(ctx, &o) == 0 && o != nullptr) MHA_object_free(ctx, o);
  }
  MHA_decode_final(ctx);
  ZMSTACK_Clear(3);
  return 0;
}
