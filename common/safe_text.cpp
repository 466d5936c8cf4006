// Text from peers made safe for one line of a log or a reply: a peer must never be able to
// start a line of its own, hide bytes from the reader or fill the log with one line.
#include "zcom_text.h"

extern "C" {

ZV_EXPORT size_t ZCOM_SafeText(const char *text, size_t length, size_t max, char *out,
                               size_t out_size) {
  if (text == nullptr) length = 0;
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  const size_t kept = length < max ? length : max;
  const bool cut = kept < length;
  size_t n = 0;
  auto put = [&](char c) {
    if (out != nullptr && n + 1 < out_size) out[n] = c;
    ++n;
  };
  for (size_t i = 0; i < kept; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    put(c < 0x20 || c == 0x7F ? '?' : text[i]);
  }
  if (cut)
    for (const char c : {'.', '.', '.'}) put(c);
  if (out != nullptr && out_size > 0) out[n < out_size ? n : out_size - 1] = '\0';
  return n;
}

}  // extern "C"
