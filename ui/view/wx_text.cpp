/*
 * Turns the module's windows-1251 texts, icon numbers and certificates into what the wx windows
 * can show. Texts are converted by length, so embedded zero bytes do not cut them short.
 * Certificates go to a weakly linked function, which view_certificate calls only after checking
 * that it exists.
 */
#include "view/wx_text.h"

#include <wx/artprov.h>
#include <wx/strconv.h>

#include "tmrsmime.h"

// The certificate view is resolved when the S/MIME module provides it.
#pragma weak MHA_zcert_view_cert

namespace tmrui {

wxString wx_text(const std::string &cp1251) {
  static wxCSConv conv("windows-1251");
  return wxString(cp1251.data(), conv, cp1251.size());
}

wxString wx_text(const char *cp1251) { return wx_text(std::string(cp1251 ? cp1251 : "")); }

wxBitmap icon_bitmap(int icon, int size) {
  wxArtID art = wxART_INFORMATION;
  switch (icon) {
    case 1007: case 1011: art = wxART_TICK_MARK; break;
    case 1008: art = wxART_CROSS_MARK; break;
    case 1012: case 1013: art = wxART_ERROR; break;
    case 1016: case 1017: case 1018: art = wxART_WARNING; break;
    case 1023: art = wxART_QUESTION; break;
    default: break;
  }
  return wxArtProvider::GetBitmap(art, wxART_OTHER, wxSize(size, size));
}

// An unresolved weak symbol has a null address instead of failing the link.
bool cert_viewer_available() { return &MHA_zcert_view_cert != nullptr; }

void view_certificate(MHA_CTX *context, PCCA_CERT cert) {
  if (cert == nullptr || !cert_viewer_available()) return;
  MHA_zcert_view_cert(context, cert);  // its answer is not looked at
}

}  // namespace tmrui
