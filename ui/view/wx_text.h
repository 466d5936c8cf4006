// windows-1251 texts of the module to and from wx strings.
#ifndef TMRUI_VIEW_WX_TEXT_H
#define TMRUI_VIEW_WX_TEXT_H

#include <wx/bitmap.h>
#include <wx/string.h>

#include <string>

#include "tmrsmime.h"

namespace tmrui {

wxString wx_text(const std::string &cp1251);
wxString wx_text(const char *cp1251);
// A bitmap for one of the module's icon numbers, size x size pixels.
wxBitmap icon_bitmap(int icon, int size);
// Whether the S/MIME module can show certificates in this process.
bool cert_viewer_available();
// Shows a certificate through the S/MIME module; nothing for a null certificate or when the
// module cannot show certificates.
void view_certificate(MHA_CTX *context, PCCA_CERT cert);

}  // namespace tmrui

#endif
