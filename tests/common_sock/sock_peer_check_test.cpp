// Lines of the kernel's socket tables and the owner of a live loopback peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sock_peer_check.h"

using zv::sock::parse_proc_tcp_line;

namespace {
// Builds the IPv4-mapped IPv6 form ::ffff:a.b.c.d. The parser returns the addresses of both tables
// in this form, so one memcmp serves for either.
in6_addr mapped(const char *dotted) {
  in6_addr m{};
  m.s6_addr[10] = m.s6_addr[11] = 0xFF;
  inet_pton(AF_INET, dotted, &m.s6_addr[12]);
  return m;
}
}  // namespace

TEST(SockPeerCheck, ParsesIpv4AndIpv6Lines) {
  // The address is a 32-bit word printed in hex on a little-endian machine: 0100007F stands for
  // the bytes 7F 00 00 01. Ports read as plain hex, C350 being 50000, while the uid is decimal.
  auto e = parse_proc_tcp_line(
      "   3: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000"
      "        0 123456 1 0000000000000000 20 4 30 10 -1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->local_port, 0xC350);
  EXPECT_EQ(e->remote_port, 0x1F90);
  EXPECT_EQ(e->uid, 1000u);
  in6_addr lo = mapped("127.0.0.1");
  EXPECT_EQ(memcmp(&e->local, &lo, sizeof lo), 0);

  auto v6 = parse_proc_tcp_line(
      "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:0050 01 "
      "00000000:00000000 00:00000000 00000000 65534        0 99 1 0 20 4 30 10 -1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->uid, 65534u);
  EXPECT_EQ(memcmp(&v6->local, &lo, sizeof lo), 0);
  EXPECT_EQ(v6->remote_port, 80);
}

TEST(SockPeerCheck, RejectsHeadingAndMalformedLines) {
  // In order: the heading, an empty line, a digit that is not hex, a port of five digits, a
  // negative uid, a uid beyond 32 bits, and an address without a port.
  const char *bad[] = {
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid",
      "",
      "   1: 0100007G:C350 0100007F:1F90 01 0:0 0:0 0 1000",
      "   1: 0100007F:1C350 0100007F:1F90 01 0:0 0:0 0 1000",
      "   1: 0100007F:C350 0100007F:1F90 01 0:0 0:0 0 -5",
      "   1: 0100007F:C350 0100007F:1F90 01 0:0 0:0 0 99999999999",
      "   1: 0100007F 0100007F:1F90 01 0:0 0:0 0 1000",
  };
  for (const char *line : bad) EXPECT_FALSE(parse_proc_tcp_line(line)) << line;
}

TEST(SockPeerCheck, FindsOwnUidOfLiveConnection) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(srv, reinterpret_cast<sockaddr *>(&sa), &len);
  listen(srv, 1);
  int cli = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the handshake into the listen queue, so connect returns before accept is
  // called and one thread can do both.
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  int acc = accept(srv, nullptr, nullptr);
  sockaddr_in peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  getpeername(acc, reinterpret_cast<sockaddr *>(&peer), &pl);
  getsockname(acc, reinterpret_cast<sockaddr *>(&self), &sl);
  // Both addresses are taken from the accepted end, so the row looked for is that of cli: its
  // local address is peer and its remote address is self.
  auto uid = zv::sock::peer_socket_uid(peer, self);
  ASSERT_TRUE(uid);
  EXPECT_EQ(*uid, geteuid());
  // The accepted end itself is not the peer: swapping the ends must not match the listener.
  peer.sin_port = htons(1);
  // With port 1 in place of the client's port no row holds this pair of ends, and the result is
  // empty.
  EXPECT_FALSE(zv::sock::peer_socket_uid(peer, self));
  close(acc);
  close(cli);
  close(srv);
}
