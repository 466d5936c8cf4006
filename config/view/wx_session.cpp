#include "view/wx_session.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace tmrconf {
namespace {

class ConfApp : public wxApp {
 public:
  bool OnInit() override {
    SetExitOnFrameDelete(false);
    return true;
  }
};

enum class Started { kNo, kYes, kFailed };
Started g_started = Started::kNo;

}  // namespace

bool DisplayNamed() {
  const char *x = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool EnsureWx() {
  if (g_started == Started::kYes || (g_started == Started::kNo && wxTheApp != nullptr)) return true;
  if (g_started == Started::kFailed || !DisplayNamed()) return false;
  static char name[] = "tmrconf";
  char *argv[] = {name, nullptr};
  int argc = 1;
  // The toolkit may switch the process to the user's locale; numbers in the configuration
  // are read and written in the C locale, so it is put back.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  wxApp::SetInstance(new ConfApp);
  bool up = wxEntryStart(argc, argv);
  std::setlocale(LC_ALL, locale.c_str());
  if (up) {
    delete wxLog::SetActiveTarget(new wxLogStderr);
    up = wxTheApp->CallOnInit();
  }
  g_started = up ? Started::kYes : Started::kFailed;
  return up;
}

}  // namespace tmrconf
