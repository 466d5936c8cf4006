// Error-stack records and trace helpers shared by the MAPI wrappers.
#pragma once
#include "func_trace.h"
#include "jlog/jlog.h"
#include "mapi/mapi_api.h"
#include "zcom_base.h"

namespace mapiwrap {

// Records "step failed with code in op" (0xE0640002) on error stack 1; returns code.
inline HRESULT mp_record(HRESULT code, const char *step, const char *op) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, static_cast<uint32_t>(code), step, op);
  return code;
}

// An HRESULT for the %lX of a trace line.
inline unsigned long hx(HRESULT code) { return static_cast<uint32_t>(code); }

constexpr HRESULT kStepFailed = static_cast<HRESULT>(ZE_STEP_FAILED);
constexpr HRESULT kNoObject = static_cast<HRESULT>(ZE_GENERAL_EMPTY);
// The Windows ERROR_NOT_FOUND: a table read to its end.
constexpr HRESULT kEndOfTable = 1168;

}  // namespace mapiwrap
