// Host program of the configuration module: loads libtmrconf.so by name and opens one of
// its dialogs. tmrconf [--log] [--conf DIR]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tmrconf.h"

namespace {

constexpr char kLibrary[] = "libtmrconf.so";
constexpr int kUsage = 2, kNoLibrary = 3, kNoDisplay = 4;

int Usage() {
  std::fprintf(stderr,
               "usage: tmrconf [--log] [--conf DIR]\n"
               "  --log       the log page alone (no settings password)\n"
               "  --conf DIR  the folder of the main configuration file tmrdrq.cfg\n");
  return kUsage;
}

// The library beside the program first, then the loader's search path.
void *OpenLibrary() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, size_t(n));
    path = path.substr(0, path.rfind('/') + 1) + kLibrary;
    if (void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
  }
  return dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

int main(int argc, char **argv) {
  bool log_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0) {
      log_only = true;
    } else if (std::strcmp(argv[i], "--conf") == 0 && i + 1 < argc) {
      setenv("TMRDRQ_CONF", argv[++i], 1);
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
  if (available() == 0) {
    std::fprintf(stderr,
                 "tmrconf: no display (DISPLAY is not set or cannot be opened); the "
                 "settings dialogs need one.\n");
    return kNoDisplay;
  }
  if (log_only) {
    log(nullptr);
  } else {
    full(nullptr, nullptr, nullptr, 0);
  }
  return 0;
}
