// Submission speed: messages per second that SMTPSess::Submit takes from the outbound queue,
// protects (signed and encrypted with real GOST keys, or not at all for the baseline), sends
// to an SMTP sink on loopback (aiosmtpd) and files in Sent.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "backends/sess/smtp_sess.h"
#include "capi/certificate.h"
#include "core/cfg_params.h"
#include "core/crypto/cryptoctx.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/text/mailbox_names.h"
#include "store/imap_store.h"
#include "support/free_port.h"
#include "support/scratch.h"
#include "zcom.h"

namespace fs = std::filesystem;

namespace {

// Measures the submission path end to end against a throwaway installation. World builds it under
// one temporary folder: keys and certificates, a configuration, local mail folders, a sink in a
// child process and a session with its crypto context. The run function then alternates between
// filling the outbound queue with the clock stopped and timing one Submit call over that batch.
// Both benchmarks share this code and differ only in the output flags written to the
// configuration.
constexpr char kAlice[] = "alice@test.local";
constexpr int kBatch = 20;

// The stream is closed on return, so the whole text can be read by whoever opens the path next.
// Binary mode keeps the CRLF line ends as given.
void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}



zv::capi::Certificate cert_of(const std::string &pki, const std::string &user) {
  const std::string pem = zvtest::slurp(pki + "/pki/" + user + ".pem");
  return zv::capi::Certificate::decode(reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
}

// Two uppercase digits per byte, so 0A FF becomes "0AFF"; the third character of b holds the
// terminating zero.
std::string hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  char b[3];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

// About 2 KB of text in lines of 72 characters.
std::string text_body() {
  std::string body;
  // 28 lines of 74 bytes with their CRLF, 2072 in all; the letter wraps after z, so the last two
  // lines repeat a and b.
  for (int i = 0; i < 28; ++i) body += std::string(72, char('a' + i % 26)) + "\r\n";
  return body;
}

// A profile with alice's account, her key in MY, a sink on loopback and a session.
class World {
 public:
  // The order matters: the certificate must exist before its serial number and issuer go into the
  // configuration, and the sink must have its port before work.cfg names it. The configuration
  // files are complete before CfgParams is constructed.
  explicit World(uint32_t output_flags) {
    char tmpl[] = "/tmp/zv_bench_submit_XXXXXX";
    dir = ::mkdtemp(tmpl);
    const std::string pki = dir + "/pki";
    const std::string cmd = "sh " + std::string(ZV_SOURCE_DIR) +
                            "/tests/fixtures/make_gost_pki.sh " + pki + " 0 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::abort();
    const std::string store = dir + "/certstore";
    fs::copy(pki + "/certstore", store, fs::copy_options::recursive);
    ::setenv("ZOLTAVEN_CERTSTORE", store.c_str(), 1);
    const auto cert = cert_of(pki, "alice");
    const std::string my = store + "/CurrentUser/MY/" + cert.thumbprint();
    // Certificate and key share the thumbprint as their base name and differ only in extension.
    fs::copy_file(pki + "/pki/alice.pem", my + ".cer");
    fs::copy_file(pki + "/pki/alice.key", my + ".key");
    fs::permissions(my + ".key", fs::perms::owner_read | fs::perms::owner_write);

    start_sink();
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("TMRDRQ_CONF", dir.c_str(), 1);
    std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s/tmrdrq.cfg", dir.c_str());
    write_text(gw::g_confpath,
               "[Log]\nFileName=" + dir + "/log/\ndbglvl=0\n[Init]\nprofile=work\n"
               "profile_type=SMTP\nroot_dir=" + dir + "/store\ntimeout=15\n[TmrSmime]\nPath=" +
                   dir + "\nCertificateFlags=1\nOutputMessageFlags=" +
                   std::to_string(output_flags) + "\nNotifyFlags=0\n[" + kAlice +
                   "]\nenabled=1\nCertSerialNumber|B=" + hex(cert.serial_le()) +
                   "\nCertIssuer|B=" + hex(cert.issuer_der()) + "\n");
    write_text(dir + "/work.cfg",
               "[Users]\nnum=1\n[user0]\nconntype=IMAP\nserver=127.0.0.1\noutserver=127.0.0.1\n"
               "outport=" + std::to_string(port) + "\nemail=" + std::string(kAlice) +
               "\npassword=x\nusetlsout=0\nauth=0\n");
    ZCONF_PutParam(nullptr, gw::g_confpath, nullptr, nullptr);
    cfg = std::make_unique<CfgParams>();
    set_store_root(cfg->users_folder);
    sess = std::make_unique<SMTPSess>(cfg.get());
    const std::string root = cfg->users_folder + kAlice;
    fs::create_directories(root);
    for (const char *f : {"INBOX", "Sent", "Drafts", "Deleted"})
      sess->CreateLocalFolder(root + "/" + f, false);
    // A failure is kept in ok instead of aborting, so that run can report it as a skipped
    // benchmark.
    ok = sess->InitCryptoContext(kAlice) == 0;
    ZMSTACK_Clear(3);
  }
  // The session goes first because it was given a raw pointer to cfg. Closing the pipe ends the
  // sink's input, which lets waitpid return, and the folder is removed only after the sink, which
  // has its output there, is gone.
  ~World() {
    sess.reset();
    clear_glelist();
    cfg.reset();
    if (sink_stdin >= 0) ::close(sink_stdin);
    if (sink_pid > 0) ::waitpid(sink_pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The number names the files, so reusing one would overwrite an earlier message. The .eml is
  // written in full before the .hdr that gives its path and size.
  void queue(int n) {
    const std::string eml = cfg->out_folder + "b" + std::to_string(n) + ".eml";
    const std::string body = "From: Alice <alice@test.local>\r\nTo: Bob <bob@test.local>\r\n"
                             "Subject: bench " + std::to_string(n) + "\r\n\r\n" + text_body();
    write_text(eml, body);
    write_text(eml + ".hdr", "[Message]\npathname=" + eml + "\nsize|U=" +
                                 std::to_string(body.size()) + "\n[addresses]\nfrom=<" + kAlice +
                                 ">\nto0=to:<bob@test.local>\nrecipients_total|U=1\n");
  }

  std::string dir;
  int port = 0;
  bool ok = false;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<SMTPSess> sess;

 private:
  // Two pipes tie the sink to this process: one becomes its standard input and is held open for as
  // long as the sink should run, the other carries its standard output back as the sign that it
  // has started.
  void start_sink() {
    port = zvtest::free_loopback_port();
    const std::string out = dir + "/sink";
    fs::create_directories(out);
    int in[2], ready[2];
    if (::pipe(in) != 0 || ::pipe(ready) != 0) std::abort();
    sink_pid = ::fork();
    if (sink_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(ready[1], 1);
      ::close(in[1]);  // else the sink never sees the end of its input
      ::close(ready[0]);
      const std::string script =
          std::string(ZV_SOURCE_DIR) + "/tests/backends_smtpsess/scripted_smtp.py";
      const std::string p = std::to_string(port);
      ::execl("/usr/bin/python3", "python3", script.c_str(), p.c_str(), out.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(ready[1]);
    sink_stdin = in[1];
    char buf[8] = {};
    // Blocks until the sink writes. With the parent's copy of the write end closed, a child that
    // dies early yields end of file here, and the benchmark aborts instead of hanging.
    if (::read(ready[0], buf, 5) != 5) std::abort();
    ::close(ready[0]);
  }
  pid_t sink_pid = -1;
  int sink_stdin = -1;
};

void run(benchmark::State &state, uint32_t output_flags) {
  // Built outside the timed loop, so key generation and sink start-up don't count.
  World world(output_flags);
  if (!world.ok) {
    state.SkipWithError("crypto context of alice could not be made");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // n keeps counting across iterations: the first batch is 1 to 20, the second 21 to 40.
    for (int i = 0; i < kBatch; ++i) world.queue(++n);
    state.ResumeTiming();
    world.sess->Submit();
  }
  // With 10 iterations this is 200 messages.
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
  state.counters["msgs/s"] =
      benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

void BM_SubmitSignedEncrypted(benchmark::State &state) { run(state, 9); }
void BM_SubmitUnprotected(benchmark::State &state) { run(state, 0); }

// The fixed count spares the library its search for a suitable one, which would build a new World
// for each trial. Real time is used because the sink works in another process, whose share CPU
// time would miss.
BENCHMARK(BM_SubmitSignedEncrypted)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SubmitUnprotected)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
