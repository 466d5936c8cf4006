#include "core/open/openctx.h"

#include "core/crypto/cryptoctx.h"

// The decode result belongs to the user's S/MIME context: it is freed under that context's
// lock, before the codec itself goes.
openctx::~openctx() {
  if (codec.result && codec.crypto) {
    std::lock_guard<std::mutex> lock(codec.crypto->lock());
    MHA_result_free(codec.crypto->ctx, codec.result);
    codec.result = nullptr;
  }
}
