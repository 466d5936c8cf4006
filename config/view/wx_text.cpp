/*
 * Converts text between windows-1251 bytes and wxString; the way out goes character by character,
 * so that one character without a counterpart costs only itself and not the whole text.
 */
#include "view/wx_text.h"

#include <wx/strconv.h>

namespace tmrconf {
namespace {

wxCSConv &conv() {
  static wxCSConv c("windows-1251");
  return c;
}

}  // namespace

wxString wx_text(const std::string &cp1251) {
  return wxString(cp1251.data(), conv(), cp1251.size());
}

std::string cp1251_text(const wxString &text, bool *ok) {
  std::string out;
  bool all = true;
  for (wxUniChar c : text) {
    const wxString one(c);
    const wxCharBuffer bytes = one.mb_str(conv());
    if (bytes.length() == 1) {
      out += bytes.data()[0];
    } else {
      out += '?';
      all = false;
    }
  }
  if (ok != nullptr) *ok = all;
  return out;
}

}  // namespace tmrconf
