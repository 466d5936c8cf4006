// "TMRP" compression blocks of the enveloped content: a run-length pass and an LZ pass over
// a 255-byte window, each with an escape byte chosen per block, behind a 20-byte header with
// a CRC-32. The reader treats the block as hostile: every declared size and every token is
// checked before it is used.
#pragma once
#include <cstddef>
#include <cstdint>

namespace smime {

// Result codes (facility 1 of the module).
constexpr uint32_t kPackNoMemRle = 0xE001000Cu;    // "Not enough memory for pack by Running method."
constexpr uint32_t kPackNoMemLz = 0xE001000Du;     // "Not enough memory for pack by LZ method."
constexpr uint32_t kNotPacked = 0xE001000Eu;       // "File was not packed."
constexpr uint32_t kCorrupted = 0xE001000Fu;       // "File was corrupted."
constexpr uint32_t kUnpackNoMemLz = 0xE0010010u;   // "Not enough memory for unpack by LZ method."
constexpr uint32_t kUnpackNoMemRle = 0xE0010011u;  // "Not enough memory for unpack by Running method."

constexpr size_t kBlockHeader = 20;
// Three run-length bytes always follow the header verbatim.
constexpr size_t kBlockMinimum = kBlockHeader + 3;

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial value 0, no final
// XOR ("123456789" gives 0x89A1897F).
uint32_t tmr_crc32(const uint8_t *data, size_t n, uint32_t crc = 0);

// The escape byte of a pass over data: the smallest absent value, or the least frequent one
// (smallest among equals). *count gets its number of occurrences.
uint8_t choose_escape(const uint8_t *data, size_t n, size_t *count);

// Run-length pass: out must hold n plus the escape count bytes.
int rle_pack(uint8_t escape, const uint8_t *data, uint8_t *out, size_t n, size_t *out_n);

// Writes a block (malloc'ed, the caller's). Data of fewer than three bytes cannot fill the
// three verbatim bytes of the block and is refused with kNotPacked (stored uncompressed by a
// caller that wants it).
uint32_t tmr_compress(const uint8_t *data, uint8_t **block, size_t n, size_t *block_n);

// Reads a block (output malloc'ed, the caller's). Declared lengths above max_out are refused
// as corrupted before anything is allocated.
uint32_t tmr_decompress(const uint8_t *block, uint8_t **data, size_t block_n, size_t *data_n,
                        size_t max_out);

}  // namespace smime
