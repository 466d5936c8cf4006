// ZSOCK_Connect: an outgoing IPv4 connection that waits in one-second rounds, bounded by the
// configured number of waits and ended by the stop flag.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "sock_errors.h"
#include "sock_io_internal.h"
#include "sock_names.h"
#include "zcom_sock.h"

namespace zv::sock {
namespace {

// Counts rounds of at most one second. The name lookup and the connect each get the full number,
// so 30 can mean about 60 seconds in all.
std::atomic<int> g_connect_waits{30};

ResultCode give_up(ResultCode code, const char *name) {
  ZMSTACK_Write(3, ZE_SOCK_NO_SERVER, name);
  return code;
}

// Reads the current flags first so that only O_NONBLOCK changes.
bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for a non-blocking connect to finish. 0 when connected; else the Windows Sockets
// error (10060 when the waits ran out), or 0 with `stopped` set when the stop flag ended it.
uint32_t finish_connect(int fd, bool &stopped) {
  int waits = g_connect_waits.load();
  for (int used = 0;; ++used) {
    uint32_t wsa = 0;
    // An interrupted poll also comes back as idle and uses up a round, so the total can be shorter
    // than the number of waits in seconds.
    WaitResult w = wait_ready(fd, Direction::kWrite, 1000, wsa);
    if (w == WaitResult::kFailed) return wsa;
    if (w == WaitResult::kReady) {
      int err = 0;
      socklen_t len = sizeof err;
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      return err == 0 ? 0 : wsa_error_from_errno(err);
    }
    // Looked at before the count, so a stop during the last round is reported as a stop and not as
    // a time-out.
    if (stop_requested()) {
      stopped = true;
      return 0;
    }
    // With 30 waits, used is 29 after the 30th idle round, and the connect gives up there.
    if (used + 1 >= waits) return 10060;  // WSAETIMEDOUT
  }
}

ResultCode connect_to(SOCKET *out, const char *name, const in_addr &addr, uint16_t port) {
  // Non-blocking from the start, so that connect returns at once and the waiting happens in
  // finish_connect, where the stop flag is seen.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ZMSTACK_Write(1, ZE_SOCK_SOCKET, static_cast<int>(wsa_error_from_errno(errno)));
    return give_up(ZE_SOCK_SOCKET, name);
  }
  *out = fd;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = addr;
  uint32_t wsa = 0;
  bool stopped = false;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    // EINPROGRESS is the normal case here; any other errno is a final failure. A connect that
    // succeeds at once skips the wait.
    wsa = errno == EINPROGRESS ? finish_connect(fd, stopped) : wsa_error_from_errno(errno);
  }
  if (stopped) {
    ZMSTACK_Write(1, ZE_TERMINATION);
    return give_up(ZE_TERMINATION, name);
  }
  // The caller gets an ordinary blocking socket; non-blocking mode was only needed for the bounded
  // connect.
  if (wsa == 0 && !set_blocking(fd, true)) wsa = wsa_error_from_errno(errno);
  if (wsa != 0) {
    ZMSTACK_Write(1, ZE_SOCK_CONNECT, static_cast<int>(wsa));
    return give_up(ZE_SOCK_CONNECT, name);
  }
  return ZS_SOCK_OK;
}

}  // namespace
}  // namespace zv::sock

extern "C" {

ZV_EXPORT void ZSOCK_SetConnectWaits(int waits) {
  // 0 and negative values become 1. A connect that is already waiting keeps the number it loaded.
  zv::sock::g_connect_waits.store(waits < 1 ? 1 : waits);
}

ZV_EXPORT ResultCode ZSOCK_Connect(SOCKET *socket, const char *name, uint16_t port, int type) {
  const char *shown = name ? name : "";
  // Set before any check, so failures that come before a socket exists leave INVALID_SOCKET.
  if (socket != nullptr) *socket = INVALID_SOCKET;
  if (socket == nullptr || name == nullptr || port == 0 || type != 1) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return zv::sock::give_up(ZE_GENERAL_EMPTY, shown);
  }
  int kind = ZSOCK_ServerNameType(name);
  // Kind 3 covers names over 256 characters and digits with a wrong number of dots, such as 1.2.3.
  if (kind == 3) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return zv::sock::give_up(ZE_GENERAL_EMPTY, name);
  }
  in_addr addr{};
  uint32_t wsa = 0;
  bool stopped = false;
  if (!zv::sock::address_of(name, kind, addr, wsa, zv::sock::g_connect_waits.load(), stopped)) {
    if (stopped) {
      ZMSTACK_Write(1, ZE_TERMINATION);
      return zv::sock::give_up(ZE_TERMINATION, name);
    }
    if (kind == 0) {
      ZMSTACK_Write(1, ZE_SOCK_RESOLVE, name, static_cast<int>(wsa));
      return zv::sock::give_up(ZE_SOCK_RESOLVE, name);
    }
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return zv::sock::give_up(ZE_GENERAL_EMPTY, name);
  }
  return zv::sock::connect_to(socket, name, addr, port);
}

}  // extern "C"
