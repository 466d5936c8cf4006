// The S/MIME message inside a TNEF (winmail.dat) blob: where it starts and how long it is.
// Pure: bytes in, position out.
#pragma once
#include <cstddef>
#include <cstdint>

namespace smime {

// Where an embedded message lies in a blob: start offset and length (within the blob).
struct TnefMessage {
  size_t start = 0;
  size_t length = 0;
};

// Finds "MIME-Version: 1.0", else "Content-Type:", in the n bytes at data. The four bytes
// before the found text hold the message's length (u32, little-endian) when more than four
// bytes precede it, else the length is 0. false when neither text occurs or when the length
// runs past the end of the blob.
bool find_tnef_message(const uint8_t *data, size_t n, TnefMessage &out);

}  // namespace smime
