/*
 * Answers requests to view encoded certificate data: the bytes are decoded on the calling thread,
 * and the finished model is shown on the UI thread. Loading the module registers cert_viewer when
 * a display is named.
 */
#include "cert_viewer_hook.h"

#include <ctime>
#include <functional>
#include <mutex>

#include "capi/certificate.h"
#include "model/cert_text.h"
#include "model/cert_view_model.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "zcom_base.h"
#include "zdms.h"

namespace tmrui {
namespace {

std::mutex g_viewer_mutex;  // one viewer window at a time

__attribute__((constructor)) void install_at_load() { install_cert_viewer(); }

int show_on_ui(const std::function<int()> &show) {
  // A caller on the UI thread skips the mutex: waiting there for a viewer that itself needs this
  // thread would deadlock.
  if (on_ui_thread()) return show();
  std::lock_guard<std::mutex> lock(g_viewer_mutex);
  try {
    return run_on_ui(show);
  } catch (...) {
    return -1;
  }
}

}  // namespace

int cert_viewer(int kind, const BYTE *encoded, DWORD length, void *) {
  // The strict decode (whole bytes, nothing trailing) decides what is shown at all.
  const std::optional<CertView> view = describe_encoded(kind, encoded, length);
  if (!view || !ui_available()) return -1;
  // Other kinds need only the decoded view; a certificate is also judged against its store context
  // and the current time.
  if (kind != CCA_VIEW_CERT) return show_on_ui([&] { return show_cert_view(*view); });
  const zv::capi::Certificate cert = zv::capi::Certificate::decode(encoded, length);
  if (!cert) return -1;
  const CertViewModel model =
      build_cert_view(cert, gather_store_context(cert), std::time(nullptr), GetLangID() == 1);
  return show_on_ui([&] { return show_cert_details(model); });
}

void install_cert_viewer() {
  if (display_named()) CCA_set_cert_viewer(&cert_viewer, nullptr);
}

}  // namespace tmrui
