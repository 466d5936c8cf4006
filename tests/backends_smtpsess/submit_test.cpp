// Submission of queued messages against a real SMTP server (aiosmtpd, scripted_smtp.py) that
// answers 2xx, 4xx or 5xx as each case asks: where the message ends up (sent and in Sent,
// still queued, in Drafts, dropped), what the server received, and that a message that is
// already protected is sent as it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/sess/smtp_sess.h"
#include "backends/sess/submit_marker.h"
#include "backends/sess/submit_reply.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/text/mailbox_names.h"
#include "servers/store/imap_store.h"
#include "support/scratch.h"
#include "zcom.h"
#include "support/free_port.h"

namespace fs = std::filesystem;

namespace {

constexpr char kAlice[] = "alice@test.local";


void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::string user_stack_text() {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  std::string out;
  for (int32_t i = 0; i < n2; ++i) out += std::string(e2[i].text ? e2[i].text : "") + "\n";
  return out;
}

// The scripted server as a child process; it ends when its standard input closes.
class ScriptedServer {
 public:
  ScriptedServer(int port, const std::string &out) {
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
      const std::string script = std::string(ZV_SOURCE_DIR) + "/tests/backends_smtpsess/scripted_smtp.py";
      const std::string p = std::to_string(port);
      ::execl("/usr/bin/python3", "python3", script.c_str(), p.c_str(), out.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[0]);
    ::close(ready[1]);
    stdin_ = fds[1];
    std::string line;
    char c = 0;
    while (line.size() < 16 && ::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    ok_ = line == "ready";
    ::close(ready[0]);
  }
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
    port = zvtest::free_loopback_port();
    server = std::make_unique<ScriptedServer>(port, sink);
    ASSERT_TRUE(server->ok()) << "scripted SMTP server did not start";
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s/tmrdrq.cfg", dir.c_str());
    write_text(gw::g_confpath, "[Log]\nFileName=" + dir + "/log/\ndbglvl=0\n[Init]\n"
               "profile=work\nprofile_type=SMTP\nroot_dir=" + dir + "/store\ntimeout=5\n"
               "[TmrSmime]\nOutputMessageFlags|U=" + std::to_string(output_flags()) +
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
    ZMSTACK_Clear(3);
  }
  void TearDown() override {
    sess.reset();
    clear_glelist();
    set_store_root("");
    ZMSTACK_Clear(3);
    cfg.reset();
    server.reset();
  }
  virtual uint32_t output_flags() const { return 0; }
  virtual uint32_t notify_flags() const { return 0; }

  // Queues a message as the local SMTP server does; returns its side file.
  std::string queue(const std::vector<std::string> &to, const std::string &extra_headers = "",
                    const std::string &from = std::string("<") + kAlice + ">",
                    const std::string &side_extra = "") {
    const std::string name = "m" + std::to_string(++count);
    const std::string eml = cfg->out_folder + name + ".eml";
    body = "From: Alice <alice@test.local>\r\nTo: someone@test.local\r\nSubject: case " + name +
           "\r\n" + extra_headers + "\r\nHello " + name + "\r\n";
    write_text(eml, body);
    std::string hdr = "[Message]\npathname=" + eml + "\nsize|U=" + std::to_string(body.size()) +
                      "\n" + side_extra + "[addresses]\nfrom=" + from + "\n";
    for (size_t i = 0; i < to.size(); ++i)
      hdr += "to" + std::to_string(i) + "=to:<" + to[i] + ">\n";
    hdr += "recipients_total|U=" + std::to_string(to.size()) + "\n";
    write_text(eml + ".hdr", hdr);
    return eml + ".hdr";
  }
  uint32_t submit(const std::string &side) {
    std::string sender;
    return sess->SubmitOneMessage(side, sender);
  }
  std::string folder(const char *name) const {
    return cfg->users_folder + kAlice + "/" + name;
  }
  std::vector<std::string> emls(const std::string &dir) const {
    std::vector<std::string> out;
    for (const auto &n : names_in(dir))
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) out.push_back(n);
    return out;
  }

  zvtest::ScratchDir scratch;
  std::string dir, sink, body;
  int port = 0, count = 0;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<SMTPSess> sess;
};

enum class Place { kSent, kQueued, kDrafts, kGone };

struct Case {
  const char *name;
  std::vector<std::string> to;
  std::string headers;
  Place place;
  int received;        // messages the server took
  const char *rcpts;   // envelope recipients of the taken message
  bool failed;         // negative result
};

TEST_F(Submission, RepliesDecideWhereTheMessageGoes) {
  const std::vector<Case> cases = {
      {"2xx: sent, filed in Sent", {"bob@test.local"}, "", Place::kSent, 1, "bob@test.local",
       false},
      {"three recipients, three RCPT", {"a@x.test", "b@x.test", "c@x.test"}, "", Place::kSent, 1,
       "a@x.test,b@x.test,c@x.test", false},
      {"4xx for the only recipient: stays queued", {"t451@x.test"}, "", Place::kQueued, 0, "",
       true},
      {"5xx for every recipient: Drafts", {"p550@x.test", "p553@x.test"}, "", Place::kDrafts, 0,
       "", true},
      {"4xx and 5xx: stays queued", {"t450@x.test", "p550@x.test"}, "", Place::kQueued, 0, "",
       true},
      {"some refused: sent to the rest", {"p550@x.test", "ok@x.test"}, "", Place::kSent, 1,
       "ok@x.test", false},
      {"4xx after DATA: stays queued", {"ok@x.test"}, "X-Test-Data-Reply: 452\r\n",
       Place::kQueued, 0, "", true},
      {"5xx after DATA: Drafts", {"ok@x.test"}, "X-Test-Data-Reply: 554\r\n", Place::kDrafts, 0,
       "", true},
      {"2xx after DATA, QUIT unanswered: sent", {"ok@x.test"}, "X-Test-Drop-Quit: 1\r\n",
       Place::kSent, 1, "ok@x.test", false},
  };
  int received = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZMSTACK_Clear(3);
    const std::string side = queue(c.to, c.headers);
    const std::string eml = side.substr(0, side.size() - 4);
    const std::string file = eml.substr(eml.rfind('/') + 1);
    const uint32_t rc = submit(side);
    EXPECT_EQ(ZV_FAILED(rc), c.failed) << std::hex << rc;
    const bool queued = fs::exists(side) && fs::exists(eml);
    const bool sent = fs::exists(folder("Sent") + "/" + file) &&
                      fs::exists(folder("Sent") + "/" + file + ".hdr");
    const bool drafts = fs::exists(folder("Drafts") + "/" + file) &&
                        fs::exists(folder("Drafts") + "/" + file + ".hdr");
    EXPECT_EQ(queued, c.place == Place::kQueued);
    EXPECT_EQ(sent, c.place == Place::kSent);
    EXPECT_EQ(drafts, c.place == Place::kDrafts);
    if (c.place == Place::kDrafts) {
      // Ошибка посылки сообщения
      EXPECT_NE(user_stack_text().find("\xce\xf8\xe8\xe1\xea\xe0 \xef\xee\xf1\xfb\xeb\xea\xe8"),
                std::string::npos);
    }
    received += c.received;
    ASSERT_EQ(emls(sink).size(), size_t(received));
    if (c.received) {
      const std::string n = std::to_string(received);
      EXPECT_EQ(zvtest::slurp(sink + "/" + n + ".eml"), body);
      EXPECT_EQ(zvtest::slurp(sink + "/" + n + ".env"),
                std::string("from=") + kAlice + "\nto=" + c.rcpts + "\n");
    }
  }
}

TEST_F(Submission, UnreachableServerKeepsTheMessageQueued) {
  server.reset();  // nothing listens on the port any more
  const std::string side = queue({"bob@test.local"});
  EXPECT_EQ(submit(side), 0xE06C0003u);
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(emls(folder("Drafts")).empty());
  EXPECT_TRUE(emls(folder("Sent")).empty());
}

TEST_F(Submission, SenderWithoutAccountStaysQueued) {
  const std::string side = queue({"bob@test.local"}, "", "<mallory@test.local>");
  EXPECT_TRUE(ZV_FAILED(submit(side)));
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(emls(sink).empty());
}

TEST_F(Submission, EmptyEnvelopeSenderTakesTheMessageFrom) {
  const std::string side = queue({"bob@test.local"}, "", "<>");
  std::string sender;
  EXPECT_EQ(sess->SubmitOneMessage(side, sender), 0u);
  EXPECT_EQ(sender, kAlice);
  EXPECT_EQ(emls(folder("Sent")).size(), 1u);
}

TEST_F(Submission, MissingMessageFileDropsItsSideFile) {
  const std::string side = queue({"bob@test.local"});
  fs::remove(side.substr(0, side.size() - 4));
  EXPECT_EQ(submit(side), 0xFFFFFFFFu);
  EXPECT_FALSE(fs::exists(side));
}

TEST_F(Submission, SubmitWalksTheWholeQueue) {
  queue({"bob@test.local"});
  queue({"t451@x.test"});
  queue({"carol@test.local"});
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(emls(sink).size(), 2u);
  EXPECT_EQ(emls(folder("Sent")).size(), 2u);
  EXPECT_EQ(emls(cfg->out_folder).size(), 1u);  // the refused one waits for the next pass
}

// Receipts: NotifyFlags 0x20 files a sent receipt in Deleted; a refused one is dropped.
class ReceiptSubmission : public Submission {
  uint32_t notify_flags() const override { return 0x20; }
};

TEST_F(ReceiptSubmission, SentToDeletedRefusedDropped) {
  const std::string sent = queue({"bob@test.local"}, "", "FROM: <alice@test.local>", "report|U=1\n");
  EXPECT_EQ(submit(sent), 0u);
  EXPECT_EQ(emls(folder("Deleted")).size(), 1u);
  const std::string refused = queue({"p550@x.test"}, "", "FROM: <alice@test.local>", "report|U=1\n");
  EXPECT_TRUE(ZV_FAILED(submit(refused)));
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(emls(cfg->out_folder).empty());
  EXPECT_TRUE(emls(folder("Drafts")).empty());
}

// With protection configured and no crypto context, protecting fails; a message whose side
// file marks its current text as already protected is sent without protecting it again.
class ProtectedSubmission : public Submission {
  uint32_t output_flags() const override { return 9; }
};

TEST_F(ProtectedSubmission, MarkedTextIsSentAsItIs) {
  const std::string side = queue({"bob@test.local"});
  {
    conf_file cf(side.c_str());
    ASSERT_EQ(smtpsess::mark_protected(cf, body), 0u);
  }
  EXPECT_EQ(submit(side), 0u);
  ASSERT_EQ(emls(sink).size(), 1u);
  EXPECT_EQ(zvtest::slurp(sink + "/1.eml"), body);
}

TEST_F(ProtectedSubmission, MarkForAnotherTextIsNotTrusted) {
  const std::string side = queue({"bob@test.local"});
  {
    conf_file cf(side.c_str());
    // As after a crash between saving the mark and replacing the message file.
    ASSERT_EQ(smtpsess::mark_protected(cf, "the protected text that never got written"), 0u);
  }
  EXPECT_TRUE(ZV_FAILED(submit(side)));
  EXPECT_TRUE(emls(sink).empty());  // never sent in the clear as if it were protected
  EXPECT_EQ(emls(folder("Drafts")).size(), 1u);
}

TEST(SubmitMarker, MarkHoldsDigestAndSize) {
  zvtest::ScratchDir d;
  const std::string path = d.path() + "/m.eml.hdr";
  write_text(path, "[Message]\nsize|U=3\n");
  conf_file cf(path.c_str());
  ASSERT_EQ(smtpsess::mark_protected(cf, "protected"), 0u);
  conf_file back(path.c_str());
  uint32_t size = 0;
  ASSERT_TRUE(ZV_SUCCEEDED(back.GetULONG("Message", "size", &size)));
  EXPECT_EQ(size, 9u);
  EXPECT_TRUE(smtpsess::is_marked_protected(back, "protected"));
  EXPECT_FALSE(smtpsess::is_marked_protected(back, "plain"));
  EXPECT_EQ(smtpsess::text_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SubmitMarker, PackageHashFromTheHeaderOnly) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Content-Type: x\r\nX-Message-Hash: 2F 4A C7\r\n\r\nbody", "2F 4A C7"},
      {"X-Message-Hash:  ab 01 \r\n\r\n", "ab 01"},
      {"Content-Type: x\r\n\r\nX-Message-Hash: 2F 4A\r\n", ""},  // in the body
      {"X-Message-Hash: 2F 4\r\n\r\n", ""},                          // cut pair
      {"X-Message-Hash: 2F/4A\r\n\r\n", ""},
      {"X-Message-Hash: ../x\r\n\r\n", ""},
      {"Subject: none\r\n\r\n", ""}};
  for (const auto &[package, hash] : table)
    EXPECT_EQ(smtpsess::package_hash(package), hash) << package;
}

TEST(SubmitReply, RefusalKinds) {
  using smtpsess::Refusal;
  const std::vector<std::pair<const char *, Refusal>> table = {
      {"250 OK", Refusal::kNone},           {"354 go on", Refusal::kNone},
      {"421 closing", Refusal::kTemporary}, {"451 later", Refusal::kTemporary},
      {"550 no", Refusal::kPermanent},      {"", Refusal::kPermanent},
      {"garbage", Refusal::kPermanent}};
  for (const auto &[reply, kind] : table) EXPECT_EQ(smtpsess::refusal_of(reply), kind) << reply;
  EXPECT_TRUE(smtpsess::all_refusals_permanent(0, 2));
  EXPECT_FALSE(smtpsess::all_refusals_permanent(1, 1));
  EXPECT_FALSE(smtpsess::all_refusals_permanent(0, 0));
}

}  // namespace
