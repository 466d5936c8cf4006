// The clients' socket layer: a connection towards a mail server sends each command at once
// (TCP_NODELAY), without waiting for the acknowledgement of the previous write.
#include "backends/conn_sock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(ConnSock, ConnectionSetsNoDelay) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  int fd = -1;
  ASSERT_EQ(zvcli::sock_connect("127.0.0.1", ntohs(addr.sin_port), &fd), 0u);
  ASSERT_GE(fd, 0);
  int nodelay = 0;
  len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  zvcli::sock_close(&fd);
  EXPECT_EQ(fd, -1);
  ::close(listener);
}
