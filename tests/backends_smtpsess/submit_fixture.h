// The submission tests' fixture: a scripted SMTP server (aiosmtpd, scripted_smtp.py) as a
// child process, a loaded configuration with one account (alice) whose outgoing server is
// that server, and a queue to put messages in.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/sess/smtp_sess.h"
#include "core/cfg_params.h"
#include "core/crypto/send_options.h"
#include "core/process_globals.h"
#include "core/text/mailbox_names.h"
#include "store/imap_store.h"
#include "support/free_port.h"
#include "support/scratch.h"
#include "zcom.h"

namespace submit_fixture {

namespace fs = std::filesystem;

// The account, its mailbox root and the default envelope sender are built from this, but queue()
// spells the address out in the From header, so change both together.
constexpr char kAlice[] = "alice@test.local";

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sorted because a directory is listed in no fixed order. A folder that cannot be opened gives an
// empty list instead of an exception, so a test cannot tell it from an empty folder.
inline std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Takes the second of the two lists read from stack 3, one line per entry; an entry without text
// gives an empty line, and no entries give "".
inline std::string user_stack_text() {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  std::string out;
  for (int32_t i = 0; i < n2; ++i) out += std::string(e2[i].text ? e2[i].text : "") + "\n";
  return out;
}

// A test server script of this folder (scripted_smtp.py unless named) as a child process; it
// ends when its standard input closes.
class ScriptedServer {
 public:
  // Returns only once the child has printed "ready" or failed to, so a test never connects too
  // early. If a pipe cannot be made, ok() stays false and the destructor has no child to wait for.
  ScriptedServer(int port, const std::string &out, const char *name = "scripted_smtp.py") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::dup2(ready[1], 1);
      ::close(fds[1]);
      ::close(ready[0]);
      const std::string script = std::string(ZV_SOURCE_DIR) + "/tests/backends_smtpsess/" + name;
      const std::string p = std::to_string(port);
      ::execl("/usr/bin/python3", "python3", script.c_str(), p.c_str(), out.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[0]);
    ::close(ready[1]);
    // The write end is kept open for the life of the object, as its closing is what tells the
    // script to stop.
    stdin_ = fds[1];
    // Reads byte by byte up to the newline. A child that could not start the script exits with
    // 127, which ends the pipe and leaves the line short, so ok_ becomes false.
    std::string line;
    char c = 0;
    while (line.size() < 16 && ::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    ok_ = line == "ready";
    ::close(ready[0]);
  }
  // The pipe is closed before the wait; the other way round, the child would still be waiting for
  // its input to end and waitpid() would not return.
  ~ScriptedServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ok_ = false;
};

class Submission : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path();
    sink = dir + "/sink";
    fs::create_directories(sink);
    // Kept in the fixture so that a test can stop the server and start another on the port the
    // configuration already names.
    port = zvtest::free_loopback_port();
    server = std::make_unique<ScriptedServer>(port, sink);
    ASSERT_TRUE(server->ok()) << "scripted SMTP server did not start";
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s/tmrdrq.cfg", dir.c_str());
    // init_extra() stands before the [TmrSmime] header, so its lines fall in [Init]. The flags
    // come from virtual methods, which work here because SetUp() runs after the derived fixture is
    // constructed.
    write_text(gw::g_confpath, "[Log]\nFileName=" + dir + "/log/\ndbglvl=0\n[Init]\n"
               "profile=work\nprofile_type=SMTP\nroot_dir=" + dir + "/store\ntimeout=5\n" +
               init_extra() + "[TmrSmime]\nOutputMessageFlags|U=" + std::to_string(output_flags()) +
               "\nNotifyFlags|U=" + std::to_string(notify_flags()) + "\nInputMessageFlags|U=0\n");
    write_text(dir + "/work.cfg",
               "[Users]\nnum=1\n[user0]\nconntype=IMAP\nserver=127.0.0.1\noutserver=127.0.0.1\n"
               "outport=" + std::to_string(port) + "\nemail=" + std::string(kAlice) +
               "\npassword=x\nusetlsout=0\nauth=0\n");
    cfg = std::make_unique<CfgParams>();
    ASSERT_EQ(cfg->status, 0);
    set_store_root(cfg->users_folder);
    sess = std::make_unique<SMTPSess>(cfg.get());
    const std::string root = cfg->users_folder + kAlice;
    fs::create_directories(root);
    for (const char *f : {"INBOX", "Sent", "Drafts", "Deleted"})
      ASSERT_EQ(sess->CreateLocalFolder(root + "/" + f, false), 0u);
    // Errors left by the set-up would otherwise show up in user_stack_text() as if the submission
    // had raised them.
    ZMSTACK_Clear(3);
  }
  void TearDown() override {
    // A test's answer may capture the fixture, so it is dropped before anything it could reach
    // goes away.
    SetSendOptionsAnswer(nullptr);
    sess.reset();
    clear_glelist();
    set_store_root("");
    ZMSTACK_Clear(3);
    cfg.reset();
    server.reset();
  }
  virtual uint32_t output_flags() const { return 0; }
  virtual uint32_t notify_flags() const { return 0; }
  // More [Init] lines of the main file, each ending in a newline.
  virtual std::string init_extra() const { return ""; }

  // Queues a message as the local SMTP server does; returns its side file.
  std::string queue(const std::vector<std::string> &to, const std::string &extra_headers = "",
                    const std::string &from = std::string("<") + kAlice + ">",
                    const std::string &side_extra = "") {
    // Counting up keeps names apart within a test: m1.eml, then m2.eml.
    const std::string name = "m" + std::to_string(++count);
    const std::string eml = cfg->out_folder + name + ".eml";
    // Kept as a member for comparison with what the server received; the next call overwrites it,
    // so a test that queues several messages copies it first. Extra headers must each end in CRLF,
    // since the CRLF behind them forms the blank line before the text.
    body = "From: Alice <alice@test.local>\r\nTo: someone@test.local\r\nSubject: case " + name +
           "\r\n" + extra_headers + "\r\nHello " + name + "\r\n";
    write_text(eml, body);
    // The size is that of the text just written, and side_extra comes before [addresses] so that
    // its lines belong to [Message].
    std::string hdr = "[Message]\npathname=" + eml + "\nsize|U=" + std::to_string(body.size()) +
                      "\n" + side_extra + "[addresses]\nfrom=" + from + "\n";
    for (size_t i = 0; i < to.size(); ++i)
      hdr += "to" + std::to_string(i) + "=to:<" + to[i] + ">\n";
    hdr += "recipients_total|U=" + std::to_string(to.size()) + "\n";
    // Written after the message, so a side file never names a message that is not there yet. Two
    // recipients give to0, to1 and recipients_total 2.
    write_text(eml + ".hdr", hdr);
    return eml + ".hdr";
  }
  // Submits this one message outside a queue pass; tests of the whole queue call Submit() on the
  // session instead.
  uint32_t submit(const std::string &side) {
    std::string sender;
    return sess->SubmitOneMessage(side, sender);
  }
  std::string folder(const char *name) const {
    return cfg->users_folder + kAlice + "/" + name;
  }
  // Side files end in ".eml.hdr" and are left out, so the count is one per message.
  std::vector<std::string> emls(const std::string &dir) const {
    std::vector<std::string> out;
    for (const auto &n : names_in(dir))
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) out.push_back(n);
    return out;
  }

  // First in the class and so destroyed last, after the server and the session that work in this
  // folder.
  zvtest::ScratchDir scratch;
  std::string dir, sink, body;
  int port = 0, count = 0;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<SMTPSess> sess;
};

}  // namespace submit_fixture
