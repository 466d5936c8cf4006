// Shared pieces of the socket calls: the stop flag and the one-second readiness wait.
#pragma once
#include <cstdint>

namespace zv::sock {

enum class Direction { kRead, kWrite };

// Outcome of one wait of at most a second: ready, timed out (no data), or a failed wait
// with its Windows Sockets error number.
enum class WaitResult { kReady, kIdle, kFailed };
WaitResult wait_ready(int fd, Direction dir, int millis, uint32_t &wsa_error);

bool stop_requested();

}  // namespace zv::sock
