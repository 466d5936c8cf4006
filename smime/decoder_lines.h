// Line and header readers of the decoder over a cursor into the package bytes. The package
// comes from the sender: every reader stays within the cursor's bytes and limits a line to
// 4096 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "secure_buffer.h"

namespace smime {

constexpr size_t kMaxLine = 4096;

// The part of a buffer still to be read.
struct Cursor {
  const uint8_t *p = nullptr;
  size_t n = 0;
  void skip(size_t k) {
    p += k;
    n -= k;
  }
  std::string_view view() const { return {reinterpret_cast<const char *>(p), n}; }
};

// Next line without its CR LF (or LF); the cursor moves past it. false at the end of the
// data, for a line without LF in its first 4096 bytes, or one holding a NUL (the last two
// push their step entries).
bool get_next_string(std::string &line, Cursor &cursor);
// Header value of name within the header block at the cursor (up to the first empty
// line); the cursor does not move.
bool get_varable_upto_empty(Cursor cursor, std::string_view name, std::string &value);
// Moves the cursor past the first empty line. false at the end of the data.
bool skip_to_empty_line(Cursor &cursor);
// The bytes before the boundary found at or after the cursor: the part ends before CR LF
// "--" boundary or LF "--" boundary. *after is the offset just past the boundary. false when
// the first occurrence of the boundary is absent or not such a delimiter.
bool find_part_end(Cursor cursor, std::string_view boundary, size_t *part_n, size_t *after);
// Moves past what follows a boundary: "--" CR LF, "--" LF, CR LF or LF.
void skip_boundary_tail(Cursor &cursor);
// Decodes by transfer-encoding code ('6' base64, 'Q' quoted-printable, '7' '8' 'B' copy).
bool decode_transfer(char code, const uint8_t *data, size_t n, SecureBuffer &out);
// The declared length check of every decoded part: equal, or one or two bytes longer.
bool length_fits(size_t decoded, size_t declared);

}  // namespace smime
