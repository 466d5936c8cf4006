// Text conversions at the interface: 8-bit text in the profile's code page and wide (UTF-16)
// text to and from the UTF-8 the layer keeps.
#pragma once
#include <string>
#include <string_view>

#include "mapi/mapi_defs.h"

namespace zv::mapi {

// False when the bytes are not valid in the code page (or the code page is unknown).
bool cp_to_utf8(const std::string &codepage, std::string_view in, std::string &out);
// False when the text has a character the code page lacks.
bool utf8_to_cp(const std::string &codepage, std::string_view in, std::string &out);
bool utf16_to_utf8(const WCHAR *in, std::string &out);
bool utf8_to_utf16(std::string_view in, std::u16string &out);
std::u16string u16(const WCHAR *in);  // copies a zero-terminated wide text

// Windows code page numbers (as in PR_INTERNET_CPID) and the charset names iconv knows them
// by: the number of a name (any case, common aliases), 0 when unknown; the name of a number,
// "" when unknown.
LONG codepage_id(std::string_view name);
std::string codepage_name(LONG id);

}  // namespace zv::mapi
