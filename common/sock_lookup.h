// Host-name lookup that waits in one-second rounds: bounded by a number of waits and ended by
// the stop flag, so that a slow resolver cannot hold a connect past either.
#pragma once
#include <netinet/in.h>

#include <cstdint>

namespace zv::sock {

enum class LookupEnd { kFound, kFailed, kStopped };

// Up to max IPv4 addresses of name in the resolver's order, in *count. On kFailed, wsa_error
// holds the Windows Sockets error (11001 host not found, 10060 when the waits ran out, ...).
LookupEnd lookup_ipv4(const char *name, in_addr *out, int max, int *count, int waits,
                      uint32_t &wsa_error);

}  // namespace zv::sock
