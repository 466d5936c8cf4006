/*
 * Works out the per-user data folder and the folder of the running executable, without creating
 * either.
 */
#include "data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zv {

std::string data_folder() {
  const char *xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored, and HOME below is treated likewise.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zoltaven";
  const char *home = std::getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else if (const struct passwd *pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir) {
    base = pw->pw_dir;
  } else {
    base = "/tmp";
  }
  return base + "/.local/share/zoltaven";
}

std::string program_folder() {
  char exe[4096];
  // readlink writes no terminator, so the length n bounds the string.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  const std::string path(exe, static_cast<size_t>(n));
  // The final slash stays: "/opt/x/prog" gives "/opt/x/".
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace zv
