// Server names: classification and the IPv4 address of a name.
#pragma once
#include <netinet/in.h>

#include <cstdint>

namespace zv::sock {

// IPv4 address of a name of the given kind (0 host name, 1 dotted address, 2 decimal number
// stored as the address field's value). false with the Windows Sockets error on failure; a
// malformed dotted or decimal text fails with 10022.
// A host-name lookup waits at most `waits` one-second rounds and ends on the stop flag
// (then `stopped` is set).
bool address_of(const char *name, int kind, in_addr &addr, uint32_t &wsa_error, int waits,
                bool &stopped);

}  // namespace zv::sock
