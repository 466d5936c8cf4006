// The certificate viewer of the CryptoAPI module, served by a wx window.
#ifndef TMRUI_CERT_VIEWER_HOOK_H
#define TMRUI_CERT_VIEWER_HOOK_H

#include "zwintypes.h"

namespace tmrui {

// The viewer: shows an encoded certificate (kind 0) or revocation list (1) modally on the UI
// thread; 0 when shown, -1 when the bytes do not decode or there is no display.
int cert_viewer(int kind, const BYTE *encoded, DWORD length, void *user);
// Installs cert_viewer with the CryptoAPI module when a display is named (done at load).
void install_cert_viewer();

}  // namespace tmrui

#endif
