// Case-insensitive comparison of windows-1251 text, as the platform compares folder paths.
#pragma once
#include <string>
#include <string_view>

namespace gw {

// Lower case of one windows-1251 byte: ASCII letters, the Cyrillic capitals 0xC0-0xDF, and
// the capital letters of 0x80-0xBF that have small forms.
unsigned char lower_1251(unsigned char c);

bool equal_nocase_1251(std::string_view a, std::string_view b);

std::string to_lower_1251(std::string_view text);

}  // namespace gw
