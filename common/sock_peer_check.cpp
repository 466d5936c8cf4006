/*
 * Finds which user owns the other end of a TCP connection on this machine by searching the
 * kernel's socket tables. peer_socket_uid turns both IPv4 endpoints into IPv4-mapped IPv6 form,
 * and scan_table compares them with each line that parse_proc_tcp_line can read. The result is
 * empty when no line matches, as for a peer on another host, or when the tables cannot be read.
 */
#include "sock_peer_check.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <string>

namespace zv::sock {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_hex_u32(std::string_view text, uint32_t &out) {
  // At most 8 digits, so the shifts below cannot push any out of 32 bits.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

// The kernel prints each 32-bit word of an address with %08X of its value in memory.
bool parse_address(std::string_view text, in6_addr &addr, uint16_t &port) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  uint32_t p = 0;
  // The port is printed as a plain hex number: 1F90 is 8080, with no byte swap needed.
  if (!parse_hex_u32(text.substr(colon + 1), p) || p > 0xFFFF) return false;
  port = static_cast<uint16_t>(p);
  std::memset(&addr, 0, sizeof addr);
  if (hex.size() == 8) {
    uint32_t w = 0;
    if (!parse_hex_u32(hex, w)) return false;
    addr.s6_addr[10] = addr.s6_addr[11] = 0xFF;
    // Copying the value back into memory restores network order. On a little-endian machine
    // 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(&addr.s6_addr[12], &w, 4);
    return true;
  }
  if (hex.size() != 32) return false;
  for (int i = 0; i < 4; ++i) {
    uint32_t w = 0;
    if (!parse_hex_u32(hex.substr(static_cast<size_t>(i) * 8, 8), w)) return false;
    std::memcpy(&addr.s6_addr[i * 4], &w, 4);
  }
  return true;
}

// Returns the next run of non-blanks and moves rest past it; at the end of the line it returns an
// empty view, which the parsers reject.
std::string_view next_field(std::string_view &rest) {
  size_t b = rest.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(b);
  size_t e = rest.find(' ');
  std::string_view f = rest.substr(0, e);
  rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
  return f;
}

in6_addr mapped(const in_addr &a) {
  in6_addr m{};
  m.s6_addr[10] = m.s6_addr[11] = 0xFF;
  std::memcpy(&m.s6_addr[12], &a.s_addr, 4);
  return m;
}

std::optional<uid_t> scan_table(const char *path, const in6_addr &peer, uint16_t peer_port,
                                const in6_addr &self, uint16_t self_port) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto e = parse_proc_tcp_line(line);
    if (!e) continue;
    // The line wanted is that of the peer's socket, so its local end is our peer and its remote
    // end is ourselves. Matching all four values keeps other connections to the same port out.
    if (e->local_port == peer_port && e->remote_port == self_port &&
        std::memcmp(&e->local, &peer, sizeof peer) == 0 &&
        std::memcmp(&e->remote, &self, sizeof self) == 0)
      return e->uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcTcpEntry> parse_proc_tcp_line(std::string_view line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
  std::string_view rest = line;
  std::string_view sl = next_field(rest);
  // Entry lines begin with a number and a colon; the heading line does not and is skipped here.
  if (sl.empty() || sl.back() != ':') return std::nullopt;
  ProcTcpEntry e;
  if (!parse_address(next_field(rest), e.local, e.local_port)) return std::nullopt;
  if (!parse_address(next_field(rest), e.remote, e.remote_port)) return std::nullopt;
  for (int i = 0; i < 4; ++i) next_field(rest);  // st, queues, timer, retransmits
  std::string_view uid = next_field(rest);
  // Ten digits cannot overflow the 64-bit sum, but 9999999999 still exceeds 32 bits, hence the
  // range test after the loop.
  if (uid.empty() || uid.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : uid) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  e.uid = static_cast<uid_t>(v);
  return e;
}

std::optional<uid_t> peer_socket_uid(const sockaddr_in &peer, const sockaddr_in &self) {
  in6_addr p = mapped(peer.sin_addr), s = mapped(self.sin_addr);
  uint16_t pp = ntohs(peer.sin_port), sp = ntohs(self.sin_port);
  // An IPv4 connection held by an IPv6 socket is listed in tcp6 under its mapped address, so the
  // same mapped values serve for both tables.
  if (auto uid = scan_table("/proc/net/tcp", p, pp, s, sp)) return uid;
  return scan_table("/proc/net/tcp6", p, pp, s, sp);
}

}  // namespace zv::sock
