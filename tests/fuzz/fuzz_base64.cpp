// Fuzz target: the table-driven base64 decoder of the S/MIME module against the plain
// per-character one, on any bytes (a package's base64 comes from the sender).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../smime_encoder/base64_reference.h"
#include "text_codings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (smime::base64_decode(text) != smime_test::base64_decode_reference(text)) std::abort();
  return 0;
}
