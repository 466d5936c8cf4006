/*
 * Packs a buffer into a block and unpacks it again. tmr_compress run-length codes the data, then
 * replaces repeats in that result with length and distance tokens; tmr_decompress undoes the two
 * passes in reverse order. Each pass has its own escape byte, picked by choose_escape and stored
 * in the header for the reader. The checksum covers the whole block with its own field taken as
 * zero, so both sides must treat that field alike.
 */
#include "compress_block.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace smime {
namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t k = 0; k < 256; ++k) {
    // The byte goes into the top bits because the CRC runs from the most significant bit. For k =
    // 1, seven shifts bring the bit to the top and the eighth folds in the polynomial, so table[1]
    // is 0x04C11DB7.
    uint32_t c = k << 24;
    for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[k] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Distance and length each take one byte of a token, hence the limit of 255 for both. A token
// costs three bytes, so a match of four is the shortest that saves space.
constexpr size_t kWindow = 255;
constexpr size_t kMaxMatch = 255;
constexpr size_t kMinMatch = 4;
// One token of three bytes stands for at most 255 bytes of its pass's output.
constexpr size_t kMaxExpand = 85;

// Header numbers are little-endian whatever the host, and are read bytewise because the block need
// not be aligned.
uint32_t get_u32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_u32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Longest earlier match for position q of buf (n bytes); 0 when none of kMinMatch or more.
size_t find_match(const uint8_t *buf, size_t n, size_t q, size_t *distance) {
  size_t best = 0;
  // Fewer than four bytes are left, too few for a match; this also keeps the reads of buf[q + 3]
  // inside the buffer.
  if (q + 3 >= n) return 0;
  size_t first = q > kWindow ? q - kWindow : 0;
  for (size_t r = first; r + kMinMatch <= q; ++r) {
    // A cheap test of the first and fourth bytes skips most candidates. The bytes between may
    // still differ, leaving a length of 1 or 2, which is why the return checks the minimum again.
    if (buf[r] != buf[q] || buf[r + 3] != buf[q + 3]) continue;
    size_t limit = q - r;  // the candidate stays before q
    if (n - q < limit) limit = n - q;
    if (limit > kMaxMatch) limit = kMaxMatch;
    size_t len = 0;
    while (len < limit && buf[r + len] == buf[q + len]) ++len;
    // Strictly greater, so among equal lengths the earliest candidate, the one farthest back, is
    // kept.
    if (len > best) {
      best = len;
      *distance = q - r;
    }
  }
  return best >= kMinMatch ? best : 0;
}

// LZ pass of rle[3..n) into out; returns the token bytes written.
size_t lz_pack(uint8_t z, const uint8_t *rle, size_t n, uint8_t *out) {
  size_t o = 0;
  // The first three bytes are stored verbatim by the caller and get no tokens, but they can still
  // be the source of a match.
  for (size_t q = 3; q < n;) {
    // Tested before matching: an escape at q is written as z, 0. Escapes further inside a match
    // are simply covered by it. Since real lengths start at 4, a zero length is unambiguous.
    if (rle[q] == z) {
      out[o++] = z;
      out[o++] = 0;
      ++q;
      continue;
    }
    size_t distance = 0;
    size_t len = find_match(rle, n, q, &distance);
    if (len) {
      out[o++] = z;
      out[o++] = uint8_t(len);
      out[o++] = uint8_t(distance);
      q += len;
    } else {
      out[o++] = rle[q++];
    }
  }
  return o;
}

// LZ tokens of block[23..block_n) after the three verbatim bytes; out holds cap bytes.
bool lz_unpack(const uint8_t *block, size_t block_n, uint8_t *out, size_t cap, size_t *out_n) {
  uint8_t z = block[5];
  // The caller has already placed the three verbatim bytes, so cap must be at least 3. From here o
  // never exceeds cap, which keeps cap - o below from wrapping.
  size_t o = 3;
  for (size_t i = kBlockMinimum; i < block_n;) {
    uint8_t b = block[i++];
    if (b != z) {
      if (o >= cap) return false;
      out[o++] = b;
      continue;
    }
    if (i >= block_n) return false;
    size_t len = block[i++];
    if (len == 0) {
      if (o >= cap) return false;
      out[o++] = z;
      continue;
    }
    if (i >= block_n) return false;
    size_t distance = block[i++];
    // The distance must lie within what has been written, and the length may not exceed it,
    // because memcpy needs source and target not to overlap. lz_pack keeps to the same limit.
    if (distance == 0 || len > distance || distance > o || len > cap - o) return false;
    std::memcpy(out + o, out + o - distance, len);
    o += len;
  }
  *out_n = o;
  return true;
}

// Reverses rle_pack: r, 5, 'A' gives "AAAAA", and r, 0 gives r itself. A token cut off by the end
// of input, or output beyond cap, is refused.
bool rle_unpack(uint8_t r, const uint8_t *in, size_t n, uint8_t *out, size_t cap,
                size_t *out_n) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    uint8_t b = in[i++];
    if (b != r) {
      if (o >= cap) return false;
      out[o++] = b;
      continue;
    }
    if (i >= n) return false;
    size_t count = in[i++];
    if (count == 0) {
      if (o >= cap) return false;
      out[o++] = r;
      continue;
    }
    if (i >= n || count > cap - o) return false;
    std::memset(out + o, in[i++], count);
    o += count;
  }
  *out_n = o;
  return true;
}

}  // namespace

// The crc argument lets a checksum continue over several pieces; an empty piece leaves it
// unchanged.
uint32_t tmr_crc32(const uint8_t *data, size_t n, uint32_t crc) {
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

uint8_t choose_escape(const uint8_t *data, size_t n, size_t *count) {
  std::array<size_t, 256> counts{};
  for (size_t i = 0; i < n; ++i) ++counts[data[i]];
  size_t best = 0;
  for (size_t v = 1; v < 256; ++v)
    if (counts[v] < counts[best]) best = v;
  *count = counts[best];
  return uint8_t(best);
}

int rle_pack(uint8_t escape, const uint8_t *data, uint8_t *out, size_t n, size_t *out_n) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    uint8_t b = data[i];
    if (b == escape) {
      out[o++] = escape;
      out[o++] = 0;
      ++i;
      continue;
    }
    // The length test keeps the look-ahead in bounds. The third byte is not checked here, so
    // "AABA" passes, counts a run of 2 and is stored as a literal. A run of 300 becomes tokens of
    // 255 and 45.
    if (n - i >= 4 && data[i + 1] == b && data[i + 3] == b) {
      size_t run = 1;
      while (run < 255 && i + run < n && data[i + run] == b) ++run;
      if (run >= 4) {
        out[o++] = escape;
        out[o++] = uint8_t(run);
        out[o++] = b;
        i += run;
        continue;
      }
    }
    out[o++] = b;
    ++i;
  }
  *out_n = o;
  return 0;
}

uint32_t tmr_compress(const uint8_t *data, uint8_t **block, size_t n, size_t *block_n) {
  *block = nullptr;
  *block_n = 0;
  // Three input bytes or more always give at least three run-length bytes for the verbatim copy.
  // The upper limit keeps even a doubled length within the 32-bit header fields.
  if (n < 3 || n > UINT32_MAX / 2) return kNotPacked;
  size_t escapes = 0;
  uint8_t r = choose_escape(data, n, &escapes);
  auto *rle = static_cast<uint8_t *>(std::malloc(n + escapes));
  if (!rle) return kPackNoMemRle;
  size_t rle_n = 0;
  rle_pack(r, data, rle, n, &rle_n);
  // Chosen afresh over the run-length output, whose byte counts differ from those of the data.
  uint8_t z = choose_escape(rle, rle_n, &escapes);
  // Worst case: every byte a literal, every escape doubled.
  auto *out = static_cast<uint8_t *>(std::malloc(rle_n + escapes + kBlockHeader));
  if (!out) {
    std::free(rle);
    return kPackNoMemLz;
  }
  std::memcpy(out + kBlockHeader, rle, 3);
  size_t tokens = lz_pack(z, rle, rle_n, out + kBlockMinimum);
  std::free(rle);
  std::memcpy(out, "TMRP", 4);
  out[4] = r;
  out[5] = z;
  out[6] = out[7] = 0;
  put_u32(out + 8, uint32_t(n));
  put_u32(out + 12, uint32_t(rle_n));
  // The field must be zero while the checksum is computed; the result then overwrites it.
  // tmr_decompress feeds four zero bytes in its place.
  put_u32(out + 16, 0);
  size_t total = kBlockMinimum + tokens;
  put_u32(out + 16, tmr_crc32(out, total));
  *block = out;
  *block_n = total;
  return 0;
}

uint32_t tmr_decompress(const uint8_t *block, uint8_t **data, size_t block_n, size_t *data_n,
                        size_t max_out) {
  *data = nullptr;
  *data_n = 0;
  // A missing signature is told apart from damage, so a caller can recognise data that was never
  // packed.
  if (block_n < 4 || std::memcmp(block, "TMRP", 4) != 0) return kNotPacked;
  if (block_n < kBlockMinimum) return kCorrupted;
  static const uint8_t zero[4] = {};
  uint32_t crc = tmr_crc32(block, 16);
  crc = tmr_crc32(zero, 4, crc);
  crc = tmr_crc32(block + kBlockHeader, block_n - kBlockHeader, crc);
  if (crc != get_u32(block + 16)) return kCorrupted;
  size_t plain_n = get_u32(block + 8);
  size_t rle_n = get_u32(block + 12);
  // Sizes no block of this length can produce are refused before anything is allocated.
  size_t token_bytes = block_n - kBlockMinimum;
  // A 23-byte block has no token bytes, so it may declare at most 3 run-length bytes and 255 plain
  // ones. The lower limit of 3 protects the verbatim copy below.
  if (rle_n < 3 || plain_n > max_out || rle_n > 3 + token_bytes * kMaxExpand ||
      plain_n > rle_n * kMaxExpand)
    return kCorrupted;
  auto *rle = static_cast<uint8_t *>(std::malloc(rle_n));
  if (!rle) return kUnpackNoMemLz;
  std::memcpy(rle, block + kBlockHeader, 3);
  size_t produced = 0;
  if (!lz_unpack(block, block_n, rle, rle_n, &produced)) {
    std::free(rle);
    return kCorrupted;
  }
  // malloc(0) may return null, which would be mistaken for lack of memory.
  auto *out = static_cast<uint8_t *>(std::malloc(plain_n ? plain_n : 1));
  if (!out) {
    std::free(rle);
    return kUnpackNoMemRle;
  }
  size_t out_n = 0;
  // The count really produced is passed on, not the declared rle_n; the declared sizes serve only
  // as limits.
  bool ok = rle_unpack(block[4], rle, produced, out, plain_n, &out_n);
  std::free(rle);
  if (!ok) {
    std::free(out);
    return kCorrupted;
  }
  *data = out;
  *data_n = out_n;
  return 0;
}

}  // namespace smime
