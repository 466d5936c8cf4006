// Byte-level pieces of the parameter exchange: big-endian words and socket transfers of any
// size through the safe socket calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zcom_sock.h"

namespace zv::rpc {

inline void put_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t get_be32(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// ZSOCK_safewrite / ZSOCK_saferead over a size_t length, in pieces that fit an int. 0 or the
// negative result code of the socket call (as uint32_t).
uint32_t write_all(SOCKET s, const void *data, size_t length, int waits);
uint32_t read_all(SOCKET s, void *data, size_t length, int waits);

// The largest length accepted from a peer.
uint32_t max_length();

}  // namespace zv::rpc
