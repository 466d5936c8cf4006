// Fuzz target: the splitting of session-key buffers and of session- and file-encrypted blocks
// (every length field comes from the block itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cca_session_layout.h"

namespace {

void check_inside(const zdms::ByteSpan &s, const uint8_t *data, size_t size) {
  if (s.size && (s.data < data || s.data + s.size > data + size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An allocation of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t *p = copy.data();
  zdms::SessionKeyParts key;
  if (zdms::split_session_key(p, size, key)) {
    check_inside(key.iv, p, size);
    check_inside(key.key_blob, p, size);
    if (key.iv.size > zdms::kMaxIvLength || key.key_blob.size == 0) std::abort();
  }
  zdms::SessionBlockParts session;
  if (zdms::split_session_block(p, size, session)) {
    for (const auto &s : {session.ciphertext, session.iv, session.imitation})
      check_inside(s, p, size);
    if (session.ciphertext.size + session.iv.size + session.imitation.size + 8 != size)
      std::abort();
  }
  zdms::FileBlockParts file;
  if (zdms::split_file_block(p, size, file)) {
    for (const auto &s : {file.ciphertext, file.key_blob, file.iv, file.imitation})
      check_inside(s, p, size);
    if (file.key_blob.size > zdms::kMaxKeyBlobLength) std::abort();
  }
  return 0;
}
