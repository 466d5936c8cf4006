#include "console.h"

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fs/path_text.h"
#include "zcom_sock.h"

namespace gw {
namespace {

std::mutex g_console_mutex;
bool g_raw = false;
struct termios g_saved;

bool terminal_is_utf8() {
  const char *codeset = ::nl_langinfo(CODESET);
  return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0;  // the C locale: UTF-8 terminals assumed
}

// Text for a terminal whose charset is not UTF-8: converted by the C library at this edge.
std::string to_terminal(std::string_view cp1251) {
  const std::string utf8 = zv::path_to_fs(cp1251);
  if (terminal_is_utf8()) return utf8;
  iconv_t cd = ::iconv_open(::nl_langinfo(CODESET), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out(utf8.size() * 4 + 16, '\0');
  char *in = const_cast<char *>(utf8.data());
  size_t in_left = utf8.size(), out_left = out.size();
  char *dst = out.data();
  ::iconv(cd, &in, &in_left, &dst, &out_left);
  ::iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

void on_stop_signal(int) { ZSOCK_SetStop(); }

}  // namespace

void ConsolePrint(std::string_view cp1251) {
  const std::string text = to_terminal(cp1251);
  std::lock_guard<std::mutex> lock(g_console_mutex);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void ConsoleRawMode() {
  if (!::isatty(STDIN_FILENO) || g_raw) return;
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  struct termios raw = g_saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    g_raw = true;
    std::atexit(ConsoleRestore);
  }
}

void ConsoleRestore() {
  if (!g_raw) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_raw = false;
}

int ConsoleReadKey() {
  if (!g_raw) return -1;
  struct pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return -1;
  unsigned char c;
  if (::read(STDIN_FILENO, &c, 1) != 1) return -1;
  if (c != 27) return c;
  // Esc alone is the key; Esc followed at once by more bytes is a key sequence (arrows,
  // function keys), which is dropped whole like any other key.
  bool sequence = false;
  unsigned char rest[16];
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0 &&
         ::read(STDIN_FILENO, rest, sizeof rest) > 0)
    sequence = true;
  return sequence ? 0 : 27;
}

void InstallStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace gw
