// Trace lines and error-stack records of the MIME converters.
#pragma once

#include <cstdint>
#include <string>

#include "jlog/jlog.h"
#include "zcom_base.h"

constexpr uint32_t kMimeInvalidArg = 0x80070057u;  // E_INVALIDARG
constexpr uint32_t kMimeInvalidData = 0x8007000Du; // ERROR_INVALID_DATA: input beyond a limit

// Records "step failed with code in func" (0xE0640002) on error stack 1; returns code.
inline uint32_t record_step(uint32_t code, const char *step, const char *func) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, code, step, func);
  return code;
}

// Entry and exit lines of a converter: "Enter %s" and "Exit %s; ret value: 0x%lX".
class mime_trace {
 public:
  mime_trace(const char *name, unsigned level, const uint32_t *result)
      : name_(name), level_(level), result_(result) {
    jlvl(level_, "Enter %s", name_);
  }
  ~mime_trace() {
    if (result_) jlvl(level_, "Exit %s; ret value: 0x%lX", name_, (unsigned long)*result_);
    else jlvl(level_, "Exit %s", name_);
  }
  mime_trace(const mime_trace &) = delete;
  mime_trace &operator=(const mime_trace &) = delete;

 private:
  const char *name_;
  unsigned level_;
  const uint32_t *result_;
};
