// Keys the installation may replace: an environment variable names a file holding the key
// bytes as hexadecimal digits (blanks and line breaks ignored); without the variable the
// built-in default applies. A variable that is set but whose file cannot be read or holds
// another count of digits is an error, never a silent fall-back to the default.
#pragma once
#include <cstddef>
#include <cstdint>

// 0 with count bytes in out (the file's, or the fallback's), or -1.
int LoadHexKeySetting(const char *variable, const uint8_t *fallback, size_t count, uint8_t *out);
