// Who is on the other end of a loopback connection: the owner of the peer's socket, found in
// the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6) by the peer's address and port.
#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace zv::sock {

struct ProcTcpEntry {
  in6_addr local{};  // IPv4 entries are stored as IPv4-mapped IPv6 addresses
  uint16_t local_port = 0;
  in6_addr remote{};
  uint16_t remote_port = 0;
  uid_t uid = 0;
};

// Parses one data line of /proc/net/tcp or /proc/net/tcp6 (the heading line gives nullopt).
std::optional<ProcTcpEntry> parse_proc_tcp_line(std::string_view line);

// The uid owning the socket whose local end is `peer` and whose remote end is `self`: the
// connecting side of an accepted loopback connection. nullopt when no table lists it.
std::optional<uid_t> peer_socket_uid(const sockaddr_in &peer, const sockaddr_in &self);

}  // namespace zv::sock
