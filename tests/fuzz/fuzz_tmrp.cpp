// "TMRP" compression blocks: the reader on any bytes, and the writer's blocks read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t *out = nullptr;
  size_t n = 0;
  if (smime::tmr_decompress(data, &out, size, &n, 1u << 24) == 0) std::free(out);
  // The same bytes, with a correct magic and CRC, reach the token readers.
  if (size >= smime::kBlockMinimum) {
    auto *block = static_cast<uint8_t *>(std::malloc(size));
    std::memcpy(block, data, size);
    std::memcpy(block, "TMRP", 4);
    std::memset(block + 16, 0, 4);
    uint32_t crc = smime::tmr_crc32(block, size);
    for (int i = 0; i < 4; ++i) block[16 + i] = uint8_t(crc >> (8 * i));
    if (smime::tmr_decompress(block, &out, size, &n, 1u << 24) == 0) std::free(out);
    std::free(block);
  }
  // Round trip of the writer.
  uint8_t *block = nullptr;
  size_t block_n = 0;
  if (smime::tmr_compress(data, &block, size, &block_n) == 0) {
    if (smime::tmr_decompress(block, &out, block_n, &n, size + 1) != 0 || n != size ||
        std::memcmp(out, data, size) != 0)
      __builtin_trap();
    std::free(out);
    std::free(block);
  }
  return 0;
}
