// Messages per second that the local SMTP server queues from 20 senders at once, each on
// its own connection (MAIL, RCPT, DATA with a 4 KB text, into the outbound folder). Every
// queued pair is flushed to disk before the 250 reply, so the disk sets the pace.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "servers/smtp/smtp_server.h"
#include "zcom_base.h"
#include "zcom_sock.h"

namespace {

// Runs the SMTP listener inside the benchmark process and drives it over loopback connections. The
// first thread to ask for the server builds it: a temporary folder, a one-user configuration
// published through g_pCfg, and a listening port. Each thread then opens one client and repeats
// the same mail transaction, checking each reply before it sends the next command. The server
// lives until the process exits.
struct bench_server {
  std::string dir;
  uint16_t port = 0;
  CfgParams cfg;

  bench_server() {
    // ZV_BENCH_DIR puts the queue elsewhere (a tmpfs shows the cost of the disk flushes).
    const char *base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/zvsmtpbenchXXXXXX";
    dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir + "/main.cfg") << "[alice@test.local]\nenabled=1\n";
    ::mkdir((dir + "/out").c_str(), 0700);
    ZMSTACK_Clear(3);
    cfg.cf = std::make_unique<conf_file>((dir + "/main.cfg").c_str());
    cfg.out_folder = dir + "/out/";
    cfg.timeout = 15;
    cfg.msg_size_limit = 20u << 20;
    std::snprintf(cfg.hostname, sizeof cfg.hostname, "bench");
    UserParams alice;
    alice.email = "alice@test.local";
    cfg.users.push_back(alice);
    g_pCfg = &cfg;
    // Tries 20025 to 20124 in turn. The return leaves port at the number that worked, which is the
    // one the clients connect to.
    for (port = 20025; port < 20125; ++port)
      if (ZV_SUCCEEDED(
              ZSOCK_StartServer(&gw::g_smtp_listen, port, 1, "127.0.0.1", RQSMTP_OnAccept)))
        return;
    throw std::runtime_error("no port to listen on");
  }
  // The listener stops before the members are destroyed, since g_pCfg still points at cfg.
  ~bench_server() {
    ZSOCK_StopServer(&gw::g_smtp_listen);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// A function-local static is built once even when 20 threads arrive together; the others wait
// until the constructor has finished.
bench_server &server() {
  static bench_server s;
  return s;
}

class client {
 public:
  explicit client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
      throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The greeting has to be consumed here, or every later command would be matched with the reply
    // before its own.
    expect('2');
  }
  ~client() { ::close(fd_); }

  void command(const std::string &text, char code) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      done += static_cast<size_t>(n);
    }
    expect(code);
  }

 private:
  // Takes one line per call and compares only its first character, so "250 ok" satisfies '2'.
  // Bytes received past the line feed stay in buf_ for the next call.
  void expect(char code) {
    for (;;) {
      const size_t lf = buf_.find('\n');
      if (lf != std::string::npos) {
        const char got = buf_[0];
        buf_.erase(0, lf + 1);
        if (got != code) throw std::runtime_error("unexpected reply");
        return;
      }
      char tmp[512];
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) throw std::runtime_error("recv");
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  int fd_ = -1;
  std::string buf_;
};

void BM_SmtpQueue20Senders(benchmark::State &state) {
  const uint16_t port = server().port;
  // 58 bytes of headers plus 88 lines of 46 bytes give 4106. No line starts with a dot, so none
  // needs doubling before the final "." line.
  std::string text = "From: alice@test.local\r\nTo: bob@x.test\r\nSubject: bench\r\n\r\n";
  while (text.size() < 4096) text += "0123456789 abcdefghijklmnopqrstuvwxyz ..dots\r\n";
  text += ".\r\n";
  client c(port);
  for (auto _ : state) {
    c.command("MAIL FROM:<alice@test.local>\r\n", '2');
    c.command("RCPT TO:<bob@x.test>\r\n", '2');
    c.command("DATA\r\n", '3');
    c.command(text, '2');
  }
  c.command("QUIT\r\n", '2');
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmtpQueue20Senders)->Threads(20)->UseRealTime()->MinTime(2.0);

}  // namespace
