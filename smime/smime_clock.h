// The module's clock. Test builds pin it so that boundaries and dates are reproducible.
#pragma once
#include <cstdint>

namespace smime {
// Seconds since 1970 (UTC).
int64_t now_seconds();
// 0 returns to the real clock; any other value pins now_seconds() to it.
void set_test_clock(int64_t seconds);
}  // namespace smime
