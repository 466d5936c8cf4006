// The byte layouts of session keys and of session- and file-encrypted blocks: pure splitting
// and writing, no keys. Every length field is a u32, little-endian; the encrypted blocks
// are read from their end. Each field's length is checked against the bytes that are left
// before anything is read, so a lying length never reaches past the block.
//
// Session-key buffer:     L | IV (L) | wrapped key (the rest)
// Session block:          ciphertext | IV (L) | L | imitation (M) | M
// File block:             ciphertext | wrapped key (B) | B | IV (L) | L | imitation (M) | M
#pragma once
#include <cstddef>
#include <cstdint>

namespace zdms {

constexpr uint32_t kMaxIvLength = 256;         // L
constexpr uint32_t kMaxImitationLength = 256;  // M
constexpr uint32_t kMaxKeyBlobLength = 1024;   // B, and the wrapped key of a session-key buffer

struct ByteSpan {
  const uint8_t *data = nullptr;
  size_t size = 0;
};

struct SessionKeyParts {
  ByteSpan iv, key_blob;
};
struct SessionBlockParts {
  ByteSpan ciphertext, iv, imitation;
};
struct FileBlockParts {
  ByteSpan ciphertext, key_blob, iv, imitation;
};

// false when the buffer is shorter than 4 bytes, L exceeds kMaxIvLength or L + 4 is not less
// than the length (no key bytes).
bool split_session_key(const uint8_t *buffer, size_t length, SessionKeyParts &out);
// false for any shortfall, an L or M above its limit or an empty ciphertext.
bool split_session_block(const uint8_t *block, size_t length, SessionBlockParts &out);
// The same, and B at most kMaxKeyBlobLength.
bool split_file_block(const uint8_t *block, size_t length, FileBlockParts &out);

// Writes the u32 little-endian at p.
void put_length(uint8_t *p, uint32_t value);

}  // namespace zdms
