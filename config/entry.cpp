// The module's entry points. Each runs its dialog modally on the calling thread and returns
// when it has closed; nothing is reported to the host.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/window.h>

#include <cstdio>
#include <exception>

#include "model/settings_password.h"
#include "tmrconf.h"
#include "view/config_dialog_view.h"
#include "view/prompts_view.h"
#include "view/wx_session.h"

namespace tmrconf {
namespace {

bool Ready() {
  if (EnsureWx()) return true;
  std::fprintf(stderr,
               "tmrconf: no display (DISPLAY is not set or cannot be opened); the "
               "settings dialogs need one.\n");
  return false;
}

// Runs the dialog modally as the application's main window; the previous main window (a
// host's own, or none) is put back when it ends.
void RunAsMainWindow(wxDialog &dialog, wxWindow *previous) {
  wxTheApp->SetTopWindow(&dialog);
  dialog.ShowModal();
  wxTheApp->SetTopWindow(previous);
}

// `OpenConfigDialog`: the settings-password gate, then the full dialog.
void OpenConfigDialog(wxWindow *parent) {
  WxMessages messages(parent);
  WxPasswordPrompt prompt(parent);
  const GateResult gate = RunPasswordGate(prompt, messages);
  if (!gate.open) return;
  wxWindow *previous = wxTheApp->GetTopWindow();
  ConfigDialogView dialog(parent, CRxconfigDlg::kFull, gate.unlocked);
  RunAsMainWindow(dialog, previous);
}

template <typename Body>
void Guarded(const char *entry, Body body) {
  try {
    body();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tmrconf: %s failed: %s\n", entry, e.what());
  } catch (...) {
    std::fprintf(stderr, "tmrconf: %s failed\n", entry);
  }
}

}  // namespace
}  // namespace tmrconf

using namespace tmrconf;

extern "C" {

void TamrelConfig(void *parent, void *, const char *, int) {
  if (!Ready()) return;
  Guarded("TamrelConfig", [parent] {
    auto *window = parent != nullptr ? static_cast<wxWindow *>(parent) : wxGetActiveWindow();
    OpenConfigDialog(window);
  });
}

void TamrelConfigMenu(void *parent, void *a, const char *b, int c) {
  TamrelConfig(parent, a, b, c);
}

void LogConfig(void *parent) {
  if (!Ready()) return;
  Guarded("LogConfig", [parent] {
    wxWindow *previous = wxTheApp->GetTopWindow();
    ConfigDialogView dialog(static_cast<wxWindow *>(parent), CRxconfigDlg::kLogOnly, 0);
    RunAsMainWindow(dialog, previous);
  });
}

int TMRCONF_DisplayAvailable(void) { return EnsureWx() ? 1 : 0; }

}  // extern "C"
