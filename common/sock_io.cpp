// Send and receive in one-second waits that honour the stop flag.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "sock_errors.h"
#include "sock_io_internal.h"
#include "zcom_sock.h"

namespace zv::sock {
namespace {

std::atomic<int> g_stop{0};

// One send or receive with its idle waits counted. `used` receives the number of one-second
// waits that passed without data, so that the safe calls can share one budget.
int io_once(SOCKET s, char *buf, int len, int waits, Direction dir, int &used) {
  used = 0;
  for (;;) {
    if (waits - used <= 0) {
      ZMSTACK_Write(1, ZE_SOCK_TIMEOUT);
      return static_cast<int>(ZE_SOCK_TIMEOUT);
    }
    if (len <= 0) return 0;  // nothing to move; 0 from recv would read as a closed peer
    uint32_t wsa = 0;
    WaitResult w = wait_ready(s, dir, 1000, wsa);
    if (w == WaitResult::kFailed) {
      ZMSTACK_Write(1, ZE_SOCK_SELECT, static_cast<int>(wsa));
      return static_cast<int>(ZE_SOCK_SELECT);
    }
    if (w == WaitResult::kReady) {
      ssize_t n = dir == Direction::kWrite
                      ? ::send(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT)
                      : ::recv(s, buf, static_cast<size_t>(len), MSG_DONTWAIT);
      if (n > 0) return static_cast<int>(n);
      if (n == 0 && dir == Direction::kRead) {
        ZMSTACK_Write(1, ZE_SOCK_PEER_CLOSED);
        return static_cast<int>(ZE_SOCK_PEER_CLOSED);
      }
      int err = n == 0 ? EPIPE : errno;
      if (err == EINTR) continue;
      uint32_t code = wsa_error_from_errno(err);
      if (code != 10035) {
        if (dir == Direction::kWrite) {
          ZMSTACK_Write(1, ZE_SOCK_SEND, static_cast<int>(code));
          return static_cast<int>(ZE_SOCK_SEND);
        }
        if (code == 10054 || code == 10058) {
          ZMSTACK_Write(1, ZE_SOCK_PEER_CLOSED, static_cast<int>(code));
          return static_cast<int>(ZE_SOCK_PEER_CLOSED);
        }
        ZMSTACK_Write(1, ZE_SOCK_RECV, static_cast<int>(code));
        return static_cast<int>(ZE_SOCK_RECV);
      }
      // Would block: not ready after all; counts as a wait without data.
    }
    if (stop_requested()) {
      ZMSTACK_Write(1, ZE_TERMINATION);
      return static_cast<int>(ZE_TERMINATION);
    }
    ++used;
  }
}

// Loops io_once until the whole length moved. The stop flag is looked at after each piece
// too: once it is seen, the transfer has one more second to finish, so a peer that trickles
// bytes cannot hold the caller past the stop.
int io_all(SOCKET s, char *buf, int length, int waits, Direction dir) {
  using clock = std::chrono::steady_clock;
  if (length <= 0) return length;
  int done = 0;
  bool stop_seen = false;
  clock::time_point stop_at{};
  while (done < length) {
    int used = 0;
    int n = io_once(s, buf + done, length - done, waits, dir, used);
    if (n < 0) {
      if (dir == Direction::kWrite)
        ZMSTACK_Write(1, ZE_STEP_FAILED, n, "ZSOCK_timeout_write", "ZSOCK_safewrite");
      else if (static_cast<uint32_t>(n) != ZE_SOCK_PEER_CLOSED)
        ZMSTACK_Write(1, ZE_STEP_FAILED, n, "ZSOCK_timeout_read", "ZSOCK_saferead");
      return n;
    }
    done += n;
    waits -= used;
    if (done < length && stop_requested()) {
      if (!stop_seen) {
        stop_seen = true;
        stop_at = clock::now() + std::chrono::seconds(1);
      } else if (clock::now() >= stop_at) {
        ZMSTACK_Write(1, ZE_TERMINATION);
        const char *step = dir == Direction::kWrite ? "ZSOCK_timeout_write" : "ZSOCK_timeout_read";
        const char *self = dir == Direction::kWrite ? "ZSOCK_safewrite" : "ZSOCK_saferead";
        ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_TERMINATION, step, self);
        return static_cast<int>(ZE_TERMINATION);
      }
    }
  }
  return length;
}

}  // namespace

bool stop_requested() { return g_stop.load(std::memory_order_relaxed) != 0; }

WaitResult wait_ready(int fd, Direction dir, int millis, uint32_t &wsa_error) {
  struct pollfd p {};
  p.fd = fd;
  p.events = dir == Direction::kRead ? POLLIN : POLLOUT;
  int rc = ::poll(&p, 1, millis);
  if (rc < 0) {
    if (errno == EINTR) return WaitResult::kIdle;
    wsa_error = wsa_error_from_errno(errno);
    return WaitResult::kFailed;
  }
  if (rc == 0) return WaitResult::kIdle;
  if (p.revents & POLLNVAL) {
    wsa_error = 10038;  // not a socket
    return WaitResult::kFailed;
  }
  // Readable, writable, error or hang-up: the next call tells which.
  return WaitResult::kReady;
}

}  // namespace zv::sock

using zv::sock::Direction;

extern "C" {

ZV_EXPORT void ZSOCK_SetStop(void) { zv::sock::g_stop.store(1); }
ZV_EXPORT int ZSOCK_GetStop(void) { return zv::sock::g_stop.load(); }

ZV_EXPORT int ZSOCK_timeout_write(SOCKET s, const char *data, int length, int waits) {
  int used = 0;
  return zv::sock::io_once(s, const_cast<char *>(data), length, waits, Direction::kWrite, used);
}

ZV_EXPORT int ZSOCK_timeout_read(SOCKET s, char *buffer, int size, int waits) {
  int used = 0;
  return zv::sock::io_once(s, buffer, size, waits, Direction::kRead, used);
}

ZV_EXPORT int ZSOCK_safewrite(SOCKET s, const char *data, int length, int waits) {
  return zv::sock::io_all(s, const_cast<char *>(data), length, waits, Direction::kWrite);
}

ZV_EXPORT int ZSOCK_saferead(SOCKET s, char *buffer, int length, int waits) {
  return zv::sock::io_all(s, buffer, length, waits, Direction::kRead);
}

}  // extern "C"
