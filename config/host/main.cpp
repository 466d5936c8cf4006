// Host program of the configuration module: loads libtmrconf.so by name and opens one of
// its dialogs. tmrconf [--log] [--conf DIR]
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/data_folder.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "tmr_conf.h"
#include "tmrconf.h"

namespace {

constexpr char kLibrary[] = "libtmrconf.so";
constexpr char kMainFile[] = "tmrdrq.cfg";
constexpr int kUsage = 2, kNoLibrary = 3, kNoDisplay = 4, kBadConf = 5;
// How long the toolkit may take to reach the display before the host gives up: an X server
// that accepts the connection and never answers would otherwise hold it for ever.
constexpr unsigned kDisplayWaitSeconds = 10;

int Usage() {
  std::fprintf(stderr,
               "usage: tmrconf [--log] [--conf DIR]\n"
               "  --log       the log page alone (no settings password)\n"
               "  --conf DIR  the folder of the main configuration file tmrdrq.cfg\n");
  return kUsage;
}

// The library beside the program first, then the loader's search path.
void *OpenLibrary() {
  const std::string folder = zv::program_folder();
  if (!folder.empty()) {
    if (void *lib = dlopen((folder + kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
  }
  return dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
}

// Whether text (windows-1251 path text) names a folder that can hold the main file; 0, or
// the reason, printed with the name the person gave (named_by, shown).
int CheckConfFolder(const std::string &text, const char *named_by, const char *shown) {
  std::string file = text;
  if (file.empty() || file.back() != '/') file += '/';
  file += kMainFile;
  if (file.size() > TMR_CONF_MAX_NAME) {
    std::fprintf(stderr,
                 "tmrconf: %s \"%s\": the name is too long (the path of %s in it may have at "
                 "most %d characters)\n",
                 named_by, shown, kMainFile, TMR_CONF_MAX_NAME);
    return kBadConf;
  }
  struct ::stat st {};
  if (!zv::stat_path(text, st)) {
    std::fprintf(stderr, "tmrconf: %s \"%s\": no such folder (%s)\n", named_by, shown,
                 std::strerror(errno));
    return kBadConf;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "tmrconf: %s \"%s\": not a folder\n", named_by, shown);
    return kBadConf;
  }
  return 0;
}

// The module reads the folder from TMRDRQ_CONF as windows-1251 text, like every path of the
// system; the folder named on the command line is the file system's (UTF-8) name. 0 when it
// is set, else the reason, already printed.
int UseConfFolder(const char *folder) {
  std::string text;
  if (*folder == '\0' || !zv::path_from_fs(folder, text)) {
    std::fprintf(stderr,
                 "tmrconf: --conf \"%s\": the name is empty or has characters that "
                 "windows-1251 lacks\n",
                 folder);
    return kBadConf;
  }
  if (const int rc = CheckConfFolder(text, "--conf", folder); rc != 0) return rc;
  setenv("TMRDRQ_CONF", text.c_str(), 1);
  return 0;
}

// Without --conf the module takes TMRDRQ_CONF, else config/ beside the program: that folder
// must exist too, or every page would fail to save with a box of its own.
int CheckDefaultConfFolder() {
  if (const char *env = std::getenv("TMRDRQ_CONF")) return CheckConfFolder(env, "TMRDRQ_CONF", env);
  const std::string folder = zv::program_folder();
  std::string text;
  if (folder.empty() || !zv::path_from_fs(folder, text)) return 0;
  text += "config/";
  if (CheckConfFolder(text, "the default folder", text.c_str()) == 0) return 0;
  std::fprintf(stderr, "tmrconf: name the folder of %s with --conf DIR or TMRDRQ_CONF\n",
               kMainFile);
  return kBadConf;
}

void DisplayTimedOut(int) {
  static const char kText[] =
      "tmrconf: the display does not answer (DISPLAY names an X server that accepted the "
      "connection but did not reply)\n";
  (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(kNoDisplay);
}

}  // namespace

int main(int argc, char **argv) {
  bool log_only = false, conf_named = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0) {
      log_only = true;
    } else if (std::strcmp(argv[i], "--conf") == 0 && i + 1 < argc) {
      if (const int rc = UseConfFolder(argv[++i]); rc != 0) return rc;
      conf_named = true;
    } else {
      return Usage();
    }
  }
  void *lib = OpenLibrary();
  if (lib == nullptr) {
    std::fprintf(stderr, "tmrconf: cannot load %s: %s\n", kLibrary, dlerror());
    return kNoLibrary;
  }
  auto available =
      reinterpret_cast<TMRCONF_DisplayAvailableFn>(dlsym(lib, "TMRCONF_DisplayAvailable"));
  auto full = reinterpret_cast<TMRCONF_TamrelConfigFn>(dlsym(lib, "TamrelConfig"));
  auto log = reinterpret_cast<TMRCONF_LogConfigFn>(dlsym(lib, "LogConfig"));
  if (available == nullptr || full == nullptr || log == nullptr) {
    std::fprintf(stderr, "tmrconf: %s lacks its entry points\n", kLibrary);
    return kNoLibrary;
  }
  signal(SIGALRM, DisplayTimedOut);
  alarm(kDisplayWaitSeconds);
  const int shown = available();
  alarm(0);
  signal(SIGALRM, SIG_DFL);
  if (shown == 0) {
    std::fprintf(stderr,
                 "tmrconf: no display (DISPLAY is not set or cannot be opened); the "
                 "settings dialogs need one.\n");
    return kNoDisplay;
  }
  if (!conf_named) {
    if (const int rc = CheckDefaultConfFolder(); rc != 0) return rc;
  }
  if (log_only) {
    log(nullptr);
  } else {
    full(nullptr, nullptr, nullptr, 0);
  }
  return 0;
}
