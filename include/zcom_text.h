/* ZCOM: text that came from a peer (a mail client, a mail server, a file) made fit for one
 * line of a log or of a protocol reply. */
#ifndef ZCOM_TEXT_H
#define ZCOM_TEXT_H

#include <stddef.h>

#include "zcom_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies length bytes of text (NUL bytes included) into out: the line ends at its end (CR
 * and LF) are left out, every other byte below 0x20 and 0x7F becomes "?", and when more than
 * max bytes are left only the first max are kept and "..." follows. out receives at most
 * out_size - 1 bytes and a terminating NUL (nothing when out_size is 0). Returns the length
 * of the whole safe text, which may exceed what out could hold. */
ZV_EXPORT size_t ZCOM_SafeText(const char *text, size_t length, size_t max, char *out,
                               size_t out_size);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

/* ZCOM_SafeText into a string. */
inline std::string zcom_safe_text(std::string_view text, size_t max = 256) {
  std::string out(text.size() < max ? text.size() + 4 : max + 4, '\0');
  out.resize(ZCOM_SafeText(text.data(), text.size(), max, out.data(), out.size()));
  return out;
}
#endif

#endif
