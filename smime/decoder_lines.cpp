/*
 * Reads header lines, part ends and encoded part data out of a Cursor. get_next_string is the
 * base: the header lookup and the skip to the empty line loop over it and end when it gives false.
 * Functions that take the Cursor by value look ahead without moving the caller's position; those
 * that take a reference advance it. A part found with find_part_end can go through
 * decode_transfer, and length_fits then compares the result with its declared length.
 */
#include "decoder_lines.h"

#include <cstring>
#include <vector>

#include "smime_errors.h"
#include "text_codings.h"

namespace smime {

bool get_next_string(std::string &line, Cursor &cursor) {
  line.clear();
  if (cursor.n == 0) return false;
  size_t look = cursor.n < kMaxLine ? cursor.n : kMaxLine;
  // The search covers at most 4096 bytes, LF included, and a failure leaves the cursor where it
  // was.
  const void *lf = std::memchr(cursor.p, '\n', look);
  if (lf == nullptr) {
    push_step("ismask_buf", "get_next_string");
    return false;
  }
  size_t len = static_cast<const uint8_t *>(lf) - cursor.p;
  if (std::memchr(cursor.p, '\0', len) != nullptr) {
    push_step("lunder", "get_next_string");
    return false;
  }
  line.assign(reinterpret_cast<const char *>(cursor.p), len);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  cursor.skip(len + 1);
  return true;
}

bool get_varable_upto_empty(Cursor cursor, std::string_view name, std::string &value) {
  std::string line;
  while (get_next_string(line, cursor)) {
    alltrim(line);
    if (line.empty()) return false;
    if (get_second_part(line, name, value)) return true;
  }
  return false;
}

bool skip_to_empty_line(Cursor &cursor) {
  std::string line;
  while (get_next_string(line, cursor)) {
    alltrim(line);
    if (line.empty()) return true;
  }
  return false;
}

bool find_part_end(Cursor cursor, std::string_view boundary, size_t *part_n, size_t *after) {
  if (boundary.empty()) return false;
  size_t at = cursor.view().find(boundary);
  if (at == std::string_view::npos) return false;
  // A delimiter is [CR] LF "--" boundary; an occurrence without it does not end the part
  // (and a part length can never go below zero).
  if (at < 3 || std::memcmp(cursor.p + at - 3, "\n--", 3) != 0) return false;
  // With "abc\r\n--B" the boundary is at 7, so end is 4; the CR at 3 is dropped and the part is
  // the 3 bytes abc.
  size_t end = at - 3;
  if (end > 0 && cursor.p[end - 1] == '\r') --end;
  *part_n = end;
  *after = at + boundary.size();
  return true;
}

void skip_boundary_tail(Cursor &cursor) {
  static const char *const tails[] = {"--\r\n", "--\n", "\r\n", "\n"};
  for (const char *tail : tails) {
    size_t k = std::strlen(tail);
    if (cursor.n >= k && std::memcmp(cursor.p, tail, k) == 0) {
      cursor.skip(k);
      return;
    }
  }
}

bool decode_transfer(char code, const uint8_t *data, size_t n, SecureBuffer &out) {
  out.clear();
  switch (code) {
    case '6': {
      uint8_t *to = out.append_space(base64_decoded_bound(n));
      if (to == nullptr) return false;
      out.shrink(base64_decode_to(std::string_view(reinterpret_cast<const char *>(data), n), to));
      return true;
    }
    case 'Q': {
      std::vector<uint8_t> bytes = qp_decode(data, n);
      bool ok = out.append(bytes.data(), bytes.size());
      // Without the wipe the vector would leave decoded content in freed memory.
      wipe(bytes.data(), bytes.size());
      return ok;
    }
    case '7':
    case '8':
    case 'B':
      return out.append(data, n);
    default:
      return false;
  }
}

bool length_fits(size_t decoded, size_t declared) {
  // The first test keeps the unsigned subtraction from wrapping when decoded is the smaller, as in
  // 9 against 10.
  return decoded >= declared && decoded - declared <= 2;
}

}  // namespace smime
