// errno and resolver failures as the Windows Sockets error numbers that socket messages carry.
#pragma once
#include <cstdint>

namespace zv::sock {

// Windows Sockets error number for an errno value of a socket call (10035 would block,
// 10048 address in use, 10054 reset, 10060 timed out, 10061 refused, ...).
uint32_t wsa_error_from_errno(int err);

// Windows Sockets error number for a getaddrinfo/getnameinfo failure (11001 host not found,
// 11002 try again, 11003 no recovery, 11004 no data).
uint32_t wsa_error_from_gai(int gai_err, int saved_errno);

}  // namespace zv::sock
