// The B-to-Q encoded word rewrite of header text on arbitrary bytes: it stays inside the
// input, leaves text without "=?" untouched and grows each byte to at most three.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/mime/header_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::string out = b_words_as_q(text);
  if (text.find("=?") == std::string_view::npos && out != text) std::abort();
  // Each input byte becomes at most three ("=XX"); the charset and markers stay.
  if (out.size() > 3 * size + 8) std::abort();
  return 0;
}
