// errno values as the Windows error numbers that the system's result codes carry, and their
// HRESULT form 0x8007xxxx.
#pragma once
#include <cstdint>

namespace zv {

enum class ExistsAs { kFileExists /* 80 */, kAlreadyExists /* 183 */ };

// Windows error number for an errno value. ENOENT gives 2 (file not found) when the parent
// folder of `path` exists and 3 (path not found) otherwise; path may be null.
uint32_t win_error_from_errno(int err, const char *path = nullptr,
                              ExistsAs exists = ExistsAs::kFileExists);

// The same in the HRESULT form: 0x80070000 + number (0 stays 0).
uint32_t hresult_from_errno(int err, const char *path = nullptr,
                            ExistsAs exists = ExistsAs::kFileExists);

inline uint32_t hresult_from_win32(uint32_t e) {
  return e == 0 ? 0u : (e <= 0xFFFFu ? 0x80070000u + e : e);
}

}  // namespace zv
