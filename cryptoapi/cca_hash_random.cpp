// GOST R 34.11-94 hash of a memory block and random bytes.
#include <cstdio>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "cca_error.h"
#include "cca_provider.h"

extern "C" {

ZV_EXPORT int CCA_hash_mem(CryptoApiContext *ctx, const CcaBlob *data, CcaBlob *hash) {
  constexpr const char *kOp = "CCA_hash_mem()";
  if (hash) *hash = CcaBlob{nullptr, 0};
  if (!ctx || !data || !hash) return -1;
  uint8_t value[32];
  // The empty block too gets its real GOST R 34.11-94 value.
  if (!zv::capi::gost94_hash(data->Data, data->Length, value)) {
    RecordCcaError(ctx, true, 0x4036, nullptr, nullptr, "CryptHashData()", kOp);
    return -1;
  }
  return zdms::hand_out(ctx, value, sizeof value, hash, kOp) ? 0 : -1;
}

ZV_EXPORT int CCA_get_random(CryptoApiContext *ctx, DWORD length, BYTE *buffer) {
  if (!ctx || (length && !buffer)) return -1;
  if (!zv::capi::random_bytes(buffer, length)) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(length));
    RecordCcaError(ctx, true, 0x4024, text, nullptr, "CryptGenRandom()", "CCA_get_random()");
    return -1;
  }
  return 0;
}

}  // extern "C"
