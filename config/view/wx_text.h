// windows-1251 texts of the module to and from wx strings.
#pragma once
#include <wx/string.h>

#include <string>

namespace tmrconf {

wxString wx_text(const std::string &cp1251);
// A character that windows-1251 lacks becomes "?"; ok (when given) says whether none did.
std::string cp1251_text(const wxString &text, bool *ok = nullptr);

}  // namespace tmrconf
