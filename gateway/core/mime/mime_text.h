// Text pieces of the MIME writer and reader: the plain/encoded decision, base64, RFC 2047
// encoded words, folding of unstructured fields, line-break normalisation and the table of
// body charsets and Windows code pages. Pure functions, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 1 when text holds any byte other than space, "#", "$", ".", 0-9, A-Z and a-z; else 0.
int needs_encoding(std::string_view text);

// Base64 in lines of 76 characters, each ended by CR LF (the last one too); "" for "".
std::string base64_lines(std::string_view data);
// Base64 without line breaks, "=" padded.
std::string base64_plain(std::string_view data);

// Windows-1251 text as "=?windows-1251?B?...?=" words of at most 39 source bytes each,
// joined by single spaces.
std::string b_words(std::string_view text);
// Windows-1251 text as Q-encoded words for a display name. Only letters, digits and
// "!*+-/" stay as they are (the characters RFC 2047 allows in a phrase), a space becomes "_",
// every other byte "=XX"; words are cut so that none is longer than 75 characters.
std::string q_words(std::string_view text);

// Folds an unstructured field body: words at every run of white space, joined by single
// spaces while line + first_cols (first line only) + 1 + word <= 75, else CR LF SP.
std::string fold_unstructured(std::string_view text, size_t first_cols);

// Makes every line break CR LF (a lone LF or a lone CR becomes CR LF).
std::string to_crlf(std::string_view text);
// A header value written as it stands: CR, LF and NUL removed so that it stays one field.
std::string one_line(std::string_view text);

// Windows code page of a charset name (case-insensitive); 0 when the name is not known.
uint32_t codepage_of_charset(std::string_view charset);
// Charset name of a body code page: 1251, 28595 and 65001 and the other known pages by
// name; 0 and unknown numbers "koi8-r".
std::string charset_of_codepage(uint32_t codepage);
