/*
 * Wraps the ZSOCK calls for the mail clients and turns their signed results into ResultCode
 * values. Negative counts are passed on as failure codes, and a read of 0 bytes or a short write
 * is reported as kPeerClosed.
 */
#include "conn_sock.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "client_codes.h"

#include "jlog/jlog.h"
#include "zcom_sock.h"

namespace zvcli {

ResultCode sock_connect(const char *server, int port, int *fd) {
  *fd = -1;
  // Without this test the cast to 16 bits would wrap, and port 66529 would quietly connect to 993.
  if (port <= 0 || port > 65535) return 0xE0640001u;
  SOCKET s = INVALID_SOCKET;
  ResultCode rc = ZSOCK_Connect(&s, server, static_cast<uint16_t>(port), 1);
  if (ZV_FAILED(rc)) {
    // A failed connect may still leave an open descriptor in s, and the caller will see only -1.
    if (s >= 0) ::close(s);
    return rc;
  }
  // Commands and replies are short and each waits for the other: without this every command
  // would wait for the peer's delayed acknowledgement.
  const int on = 1;
  // A failure here costs speed, not correctness, so it is traced and the connection is used.
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    jlvl(1, "setsockopt(TCP_NODELAY) error: %d", errno);
  *fd = s;
  return 0;
}

IoResult sock_read(int fd, char *buf, std::size_t room, std::uint32_t rounds) {
  IoResult r;
  int size = room > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(room);
  int32_t n = ZSOCK_timeout_read(fd, buf, size, static_cast<int>(rounds));
  if (n < 0)
    r.code = static_cast<ResultCode>(n);
  else if (n == 0)
    r.code = kPeerClosed;
  else
    r.bytes = static_cast<std::size_t>(n);
  return r;
}

ResultCode sock_write(int fd, const void *data, std::size_t length, std::uint32_t rounds) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    // The count must fit an int, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB is
    // sent as 1, 1 and 0.5.
    int piece = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
    int32_t n = ZSOCK_safewrite(fd, p, piece, static_cast<int>(rounds));
    if (n < 0) return static_cast<ResultCode>(n);
    if (n != piece) return kPeerClosed;
    p += piece;
    length -= static_cast<std::size_t>(piece);
  }
  return 0;
}

bool stop_requested() { return ZSOCK_GetStop() != 0; }

void sock_close(int *fd) {
  if (*fd < 0) return;
  ::shutdown(*fd, SHUT_RDWR);
  ::close(*fd);
  *fd = -1;
}

}  // namespace zvcli
