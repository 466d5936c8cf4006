/*
 * Runs a caller's writes between opening and closing a section's key, which is closed even when
 * they report failure.
 */
#include "model/kv_write.h"

namespace tmrconf {

ResultCode KvWrite(const char *section, const std::function<ResultCode(TmrConfKey *)> &writes) {
  TmrConfKey *key = nullptr;
  ResultCode rc = TMR_ConfOpenKey(&key, section, TMR_KEY_ALL_ACCESS, nullptr);
  if (ZV_FAILED(rc)) return rc;
  rc = writes(key);
  const ResultCode closed = TMR_ConfCloseKey(key);
  return ZV_FAILED(rc) ? rc : closed;
}

}  // namespace tmrconf
