// The scrambler of stored account passwords. The same call scrambles and unscrambles: byte i
// of the result is byte i of the text XOR byte i of an 83-byte mask. The mask is a setting
// ([Init] password_mask of the main file, as hexadecimal pairs) whose default is the built-in
// value, so files written before keep reading back.
#pragma once
#include <string>
#include <string_view>

namespace gw {

constexpr size_t kPasswordMaskLength = 83;

// Scrambles or unscrambles; bytes past the mask's length are left as they are.
std::string ScramblePassword(std::string_view text);

// The text a scrambled password is stored as. Every mask byte has its high bit set, so an
// ASCII password scrambles to bytes 0x80-0xFF, which the configuration text holds as they
// are; a password with other bytes could scramble to a line break or NUL and is stored as
// "hex:" followed by the scrambled bytes in hexadecimal (no ASCII-only password scrambles to
// a text beginning with "hex:").
std::string StoredPasswordText(std::string_view password);
// The password of a stored text (either form); false when a "hex:" text is malformed.
bool PasswordFromStoredText(std::string_view stored, std::string &password);

// Replaces the mask with 83 bytes given as 166 hexadecimal digits; false (mask unchanged)
// when the text is not that. An empty text restores the built-in mask.
bool SetPasswordMask(std::string_view hex);

}  // namespace gw
