#include "cca_session_layout.h"

namespace zdms {

namespace {

uint32_t get_length(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Takes fields off the end of a block; every take checks what is left first.
class TailReader {
 public:
  TailReader(const uint8_t *data, size_t size) : data_(data), left_(data ? size : 0) {}

  // A length field followed (towards the start) by that many bytes, at most limit.
  bool take_field(uint32_t limit, ByteSpan &out) {
    if (left_ < 4) return false;
    uint32_t n = get_length(data_ + left_ - 4);
    left_ -= 4;
    if (n > limit || n > left_) return false;
    left_ -= n;
    out = ByteSpan{data_ + left_, n};
    return true;
  }
  // What is left at the start: the ciphertext, never empty.
  bool take_rest(ByteSpan &out) {
    if (left_ == 0) return false;
    out = ByteSpan{data_, left_};
    return true;
  }

 private:
  const uint8_t *data_;
  size_t left_;
};

}  // namespace

bool split_session_key(const uint8_t *buffer, size_t length, SessionKeyParts &out) {
  if (!buffer || length < 4) return false;
  uint32_t iv_length = get_length(buffer);
  if (iv_length > kMaxIvLength || size_t(iv_length) + 4 >= length) return false;
  out.iv = ByteSpan{buffer + 4, iv_length};
  out.key_blob = ByteSpan{buffer + 4 + iv_length, length - 4 - iv_length};
  return true;
}

bool split_session_block(const uint8_t *block, size_t length, SessionBlockParts &out) {
  TailReader r(block, length);
  return r.take_field(kMaxImitationLength, out.imitation) && r.take_field(kMaxIvLength, out.iv) &&
         r.take_rest(out.ciphertext);
}

bool split_file_block(const uint8_t *block, size_t length, FileBlockParts &out) {
  TailReader r(block, length);
  return r.take_field(kMaxImitationLength, out.imitation) && r.take_field(kMaxIvLength, out.iv) &&
         r.take_field(kMaxKeyBlobLength, out.key_blob) && r.take_rest(out.ciphertext);
}

void put_length(uint8_t *p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

}  // namespace zdms
