#include "model/kv_write.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "model/prompts.h"

namespace tmrconf {

ResultCode KvWrite(const char *section, const std::function<ResultCode(TmrConfKey *)> &writes) {
  TmrConfKey *key = nullptr;
  ResultCode rc = TMR_ConfOpenKey(&key, section, TMR_KEY_ALL_ACCESS, nullptr);
  if (ZV_FAILED(rc)) return rc;
  rc = writes(key);
  const ResultCode closed = TMR_ConfCloseKey(key);
  return ZV_FAILED(rc) ? rc : closed;
}

std::string Format(const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace tmrconf
