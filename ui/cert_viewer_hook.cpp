#include "cert_viewer_hook.h"

#include <mutex>

#include "model/cert_text.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "zdms.h"

namespace tmrui {
namespace {

std::mutex g_viewer_mutex;  // one viewer window at a time

__attribute__((constructor)) void install_at_load() { install_cert_viewer(); }

}  // namespace

int cert_viewer(int kind, const BYTE *encoded, DWORD length, void *) {
  const std::optional<CertView> view = describe_encoded(kind, encoded, length);
  if (!view || !ui_available()) return -1;
  if (on_ui_thread()) return show_cert_view(*view);
  std::lock_guard<std::mutex> lock(g_viewer_mutex);
  try {
    return run_on_ui([&] { return show_cert_view(*view); });
  } catch (...) {
    return -1;
  }
}

void install_cert_viewer() {
  if (display_named()) CCA_set_cert_viewer(&cert_viewer, nullptr);
}

}  // namespace tmrui
