// The UI thread: starts the toolkit once, runs its main loop, and takes work posted with
// CallAfter. The thread object lives until the module is unloaded.
#include "ui_thread.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tmrui {
namespace {

class UiApp : public wxApp {
 public:
  bool OnInit() override {
    SetExitOnFrameDelete(false);  // the loop lives on between dialogs
    return true;
  }
};

enum class State { kNotStarted, kRunning, kFailed, kStopped };

struct UiThread {
  std::mutex mutex;
  State state = State::kNotStarted;
  std::thread thread;
  std::thread::id id;
  std::future<void> finished;
};

UiThread &ui() {
  static UiThread *instance = new UiThread;  // never destroyed: used from the unload hook
  return *instance;
}

void thread_body(std::promise<bool> *started, std::promise<void> finished) {
  static char name[] = "tmrui";
  char *argv[] = {name, nullptr};
  int argc = 1;
  // The toolkit's start may switch the process to the user's locale; the rest of the process
  // relies on the C locale (numbers, dates), so it is put back at once.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  wxApp::SetInstance(new UiApp);
  const bool up = wxEntryStart(argc, argv);
  std::setlocale(LC_ALL, locale.c_str());
  if (!up) {
    started->set_value(false);
    finished.set_value();
    return;
  }
  delete wxLog::SetActiveTarget(new wxLogStderr);
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    started->set_value(false);
    finished.set_value();
    return;
  }
  started->set_value(true);
  wxTheApp->OnRun();
  wxTheApp->OnExit();
  wxEntryCleanup();
  finished.set_value();
}

bool start_locked(UiThread &t) {
  std::promise<bool> started;
  std::promise<void> finished;
  t.finished = finished.get_future();
  std::future<bool> answer = started.get_future();
  t.thread = std::thread(thread_body, &started, std::move(finished));
  t.id = t.thread.get_id();
  if (answer.get()) return true;
  t.thread.join();
  return false;
}

}  // namespace

bool display_named() {
  const char *x = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool ui_available() {
  UiThread &t = ui();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.state == State::kRunning) return true;
  if (t.state != State::kNotStarted || !display_named()) return false;
  t.state = start_locked(t) ? State::kRunning : State::kFailed;
  return t.state == State::kRunning;
}

bool on_ui_thread() { return std::this_thread::get_id() == ui().id; }

int run_on_ui(const std::function<int()> &work) {
  if (on_ui_thread()) return work();
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  wxTheApp->CallAfter([answer, work] {
    try {
      answer->set_value(work());
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  });
  return result.get();
}

void stop_ui() {
  UiThread &t = ui();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.state != State::kRunning) return;
  t.state = State::kStopped;
  wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
  // A dialog still open keeps the loop; the process is ending then, so do not wait for it.
  if (t.finished.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
    t.thread.join();
  } else {
    t.thread.detach();
  }
}

}  // namespace tmrui
