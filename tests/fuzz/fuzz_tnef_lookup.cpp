// Fuzz target: the S/MIME message lookup inside a TNEF blob (MHA_get_smime_from_tnef).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tmrsmime.h"
#include "zcom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MHA_CTX *ctx = [] {
    MHA_CTX *c = nullptr;
    MHA_create_context(&c);
    return c;
  }();
  // A copy of exactly size bytes, so a read past the blob is caught.
  std::vector<BYTE> blob(data, data + size);
  MHA_SMIME in = {};
  in.Data = blob.data();
  in.Length = DWORD(blob.size());
  MHA_SMIME out;
  int flags = -1;
  if (MHA_get_smime_from_tnef(ctx, &in, &out, &flags) != 0) std::abort();
  if (out.Data != nullptr) {
    if (out.Data < blob.data() || size_t(out.Data - blob.data()) + out.Length > size) std::abort();
  } else if (out.Length != 0 || flags != 0) {
    std::abort();
  }
  ZMSTACK_Clear(3);
  return 0;
}
