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

// Entry and exit lines of the converters: func_trace_ret ("Exit %s; ret value: 0x%lX") and
// func_trace.
#include "core/shared/func_trace.h"
