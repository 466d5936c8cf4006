// SEARCH TEXT over a 10,000-message mailbox: our local IMAP server (through its listener on
// loopback) and Dovecot (started here on loopback, same messages in its Maildir) in one run.
// Each iteration runs the same SEARCH on both; the counters give milliseconds per SEARCH of
// each, the ratio ours / Dovecot and the number of hits of each (they must agree).
// Needs root (Dovecot's mail belongs to the nobody user) and dovecot, doveadm and openssl.
// Run: build/bench/imap/bench_imap_search
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "loopback_lines.h"
#include "servers/imap/imap_server.h"
#include "store/imap_store.h"
#include "support/free_port.h"
#include "zcom_base.h"

namespace fs = std::filesystem;

namespace {

// Both servers get the same texts, so their hit counts can be compared directly.
constexpr int kMessages = 10000;
const char *const kUser = "alice@test.local";
const char *const kPassword = "s3cret";

// "Иван Петров" in KOI8-R, base64; "Отчёт за квартал" in windows-1251, base64.
const char *const kKoiName = "=?koi8-r?B?6dfBziDwxdTSz9c=?=";
// Every fifth message carries this subject, and it is the one the Cyrillic search is after. To
// find it a server must decode the base64 and convert the charset before comparing with the UTF-8
// text.
const char *const kCp1251Subject = "=?windows-1251?B?zvL3uPIg5+Ag6uLg8PLg6w==?=";
// "квартал" in UTF-8 (the Cyrillic search text).
const char kCyrillicUtf8[] = "\xD0\xBA\xD0\xB2\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0\xD0\xBB";

// The remainders of i mix the cases: every 7th message has the encoded sender, every 5th the
// encoded subject, every 10th the needle and every 3rd a multipart body. Message 210 has all four;
// message 30 has all but the encoded sender. The same i always gives the same text.
std::string message(int i) {
  std::string m = "From: ";
  m += i % 7 == 0 ? std::string(kKoiName) : "User " + std::to_string(i);
  m += " <user" + std::to_string(i) + "@test.local>\r\nTo: alice@test.local\r\nSubject: ";
  m += i % 5 == 0 ? std::string(kCp1251Subject) : "Report number " + std::to_string(i);
  m += "\r\nDate: Tue, 17 Dec 2024 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(i) +
       "@test.local>\r\nMIME-Version: 1.0\r\n";
  std::string body;
  for (int line = 0; line < 14; ++line)
    body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, line " +
            std::to_string(line) + ".\r\n";
  if (i % 10 == 0) body += "The needle is here.\r\n";
  // In these messages the searched text sits inside the first part, followed by a base64
  // attachment, so a search has to work through the MIME structure.
  if (i % 3 == 0) {
    m += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body +
         "--b\r\nContent-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQoLDA0ODw==\r\n--b--\r\n";
  } else {
    m += "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
  }
  return m;
}

// The next UID is one past the last message, 10001; the empty folders get the same value.
void write_attr(const fs::path &folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "attr") << "[status]\ndeleted|U=0\n[uids]\nnuid|U=" << kMessages + 1
                                 << "\nuidv|U=1\n";
}


class Client {
 public:
  explicit Client(uint16_t port) : conn_(port) {
    // The greeting is read only when the connection succeeded. Reading it here also keeps it out
    // of the first command's reply.
    ok_ = conn_.connected() && !line().empty();
  }
  bool ok() const { return ok_; }
  // Sends a command (with an optional literal after it) and reads up to its tagged reply:
  // the number of hits of an untagged SEARCH, or -1 when the reply is not OK.
  int run(const std::string &command, const std::string &literal = std::string()) {
    // Every command gets a new tag (t1, t2 and so on), so a reply cannot be taken for that of an
    // earlier command.
    const std::string tag = "t" + std::to_string(++n_);
    if (literal.empty()) {
      send(tag + " " + command + "\r\n");
    } else {
      // A literal is announced by its length in bytes, and its data may follow only after the
      // server's "+" line. The Cyrillic word has 7 letters of 2 bytes each, so {14} is sent. Any
      // other answer means that the server refused it.
      send(tag + " " + command + " {" + std::to_string(literal.size()) + "}\r\n");
      if (line().rfind("+", 0) != 0) return -1;
      send(literal + "\r\n");
    }
    int hits = 0;
    for (;;) {
      const std::string l = line();
      if (l.empty()) return -1;
      // A space precedes each number, so counting spaces counts hits: "* SEARCH 10 20 30" leaves "
      // 10 20 30", which is 3. A bare "* SEARCH" gives 0.
      if (l.rfind("* SEARCH", 0) == 0)
        for (char c : l.substr(8)) hits += c == ' ';
      // Commands other than SEARCH return 0 on OK, so callers test for a result of at least 0 to
      // see success.
      if (l.rfind(tag + " ", 0) == 0) return l.compare(tag.size() + 1, 2, "OK") == 0 ? hits : -1;
    }
  }

 private:
  void send(const std::string &text) { conn_.send(text); }
  std::string line() { return conn_.line(); }
  LoopbackLines conn_;
  int n_ = 0;
  bool ok_ = false;
};

// The session the message opening asks for; no mail service behind it.
class BenchSession : public CSession {
 public:
  explicit BenchSession(CfgParams *cfg) : CSession(cfg) {}
  // These overrides return 0 at once, so nothing outside the program is contacted during the
  // benchmark.
  uint32_t SyncFolders() override { return 0; }
  uint32_t SyncFolder(const std::string &) override { return 0; }
  uint32_t Submit() override { return 0; }
  uint32_t PrepareUsers() override { return 0; }
};

struct Fixture {
  fs::path root;
  // A port of 0 means that the server is not running; the destructor uses this to decide whether
  // Dovecot must be stopped.
  uint16_t ours = 0;
  uint16_t dovecot = 0;
  // Stays empty when both servers started. search_both checks it before connecting and passes the
  // text on as the reason for skipping.
  std::string error;

  // Each text is written twice, once with a .hdr file for our store and once into the Maildir. The
  // servers start only after all files are in place.
  Fixture() {
    root = fs::temp_directory_path() / ("imapsearchbench" + std::to_string(getpid()));
    const fs::path user = root / "users" / kUser;
    const fs::path inbox = user / "INBOX";
    const fs::path dove = root / "dovecot";
    const fs::path maildir = dove / "mail" / "alice" / "Maildir";
    write_attr(inbox);
    for (const char *s : {"Sent", "Drafts", "Deleted", "Junk"}) write_attr(user / s);
    for (const char *s : {"cur", "new", "tmp"}) fs::create_directories(maildir / s);
    for (int i = 1; i <= kMessages; ++i) {
      const std::string text = message(i);
      char name[64];
      std::snprintf(name, sizeof name, "m%06d.eml", i);
      const std::string eml = (inbox / name).string();
      std::ofstream(eml, std::ios::binary) << text;
      std::ofstream(eml + ".hdr") << "[Message]\npathname|S=" << eml
                                  << "\nInternalDate|S=17-Dec-2024 10:00:00 -0000\nsize|U="
                                  << text.size() << "\nuid|U=" << i << "\nflags|U=2\n";
      // The ending ":2,S" is the Maildir mark for a message already seen, and marked messages
      // belong in cur. Message 1 becomes 1734429601.M000001.bench:2,S.
      std::snprintf(name, sizeof name, "%d.M%06d.bench:2,S", 1734429600 + i, i);
      std::ofstream(maildir / "cur" / name, std::ios::binary) << text;
    }
    start_ours();
    start_dovecot(dove);
  }

  ~Fixture() {
    ZSOCK_SetStop();
    ZSOCK_StopServer(&gw::g_imap_listen);
    // Waits up to 5 seconds for our sessions to end. The mail is deleted only after this and after
    // Dovecot has been told to stop, since both servers read from this folder.
    for (int i = 0; i < 50 && gw::g_imap_sessions.load() > 0; ++i) ::usleep(100000);
    if (dovecot) {
      const std::string cmd = "doveadm -c " + (root / "dovecot" / "dovecot.conf").string() +
                              " stop >/dev/null 2>&1";
      std::system(cmd.c_str());
    }
    fs::remove_all(root);
  }

  // The configuration and session globals are set before the store is loaded and the listener
  // opened, so the first connection already finds them.
  void start_ours() {
    auto *cfg = new CfgParams;
    ZMSTACK_Clear(3);
    cfg->users_folder = (root / "users").string() + "/";
    cfg->timeout = 15;
    cfg->msg_size_limit = 20u << 20;
    std::snprintf(cfg->hostname, sizeof cfg->hostname, "localhost");
    g_pCfg = cfg;
    g_pSess = new BenchSession(cfg);
    load_user_store((root / "users" / kUser).string());
    // A port reported as free can be taken by another process before the listener binds it, so a
    // new one is tried up to 20 times.
    for (int tries = 0; tries < 20 && !ours; ++tries) {
      const uint16_t p = zvtest::free_loopback_port();
      if (!ZV_FAILED(ZSOCK_StartServer(&gw::g_imap_listen, p, 1, "127.0.0.1", RQIMAP_OnAccept)))
        ours = p;
    }
    if (!ours) error = "our listener did not start";
  }

  void start_dovecot(const fs::path &dove) {
    const std::string d = dove.string();
    const uint16_t p = zvtest::free_loopback_port();
    // The steps are joined with &&, so the start script runs only once the key and certificate
    // exist. The first port passed to it is the one our client connects to; the password travels
    // in the environment and must match the one used by open_inbox.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/srv.key -out " + d +
        "/srv.pem -subj /CN=localhost -days 1 >/dev/null 2>&1 && DOVECOT_PASSWORD=" + kPassword +
        " bash " ZV_SOURCE_DIR "/tests/fixtures/dovecot_start.sh " + d + " " + d + "/srv.pem " +
        d + "/srv.key " + std::to_string(p) + " " + std::to_string(zvtest::free_loopback_port()) + " " +
        std::to_string(zvtest::free_loopback_port()) + " " + std::to_string(zvtest::free_loopback_port()) + " / >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) dovecot = p;
    else error = "dovecot did not start (root, dovecot and openssl are needed)";
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Stops at the first step that fails, so SELECT is never sent without a successful login.
bool open_inbox(Client &c) {
  return c.ok() && c.run(std::string("LOGIN ") + kUser + " " + kPassword) >= 0 &&
         c.run("SELECT INBOX") >= 0;
}

// Measures from just before sending until the tagged reply has been read, including the round trip
// for a literal. A failed command sets hits to -1.
double millis_of(Client &c, const std::string &command, const std::string &literal, int &hits) {
  const auto start = std::chrono::steady_clock::now();
  hits = c.run(command, literal);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Both servers, the same SEARCH, one after the other in every iteration.
void search_both(benchmark::State &state, const std::string &command, const std::string &literal) {
  Fixture &f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // Both connections stay open for the whole benchmark, so connecting and logging in are not part
  // of the figures.
  Client ours(f.ours), dove(f.dovecot);
  if (!open_inbox(ours)) {
    state.SkipWithError("LOGIN or SELECT failed on our server");
    return;
  }
  if (!open_inbox(dove)) {
    state.SkipWithError("LOGIN or SELECT failed on Dovecot");
    return;
  }
  int ours_hits = 0, dove_hits = 0;
  millis_of(dove, command, literal, dove_hits);  // Dovecot builds its index on first use
  // Our server gets an untimed first search as well, so both are measured warm.
  millis_of(ours, command, literal, ours_hits);
  double ours_ms = 0, dove_ms = 0;
  // Taking turns within an iteration spreads any change in machine load over both servers. The
  // time the library reports covers the two searches together; the separate sums give each
  // server's share.
  for (auto _ : state) {
    ours_ms += millis_of(ours, command, literal, ours_hits);
    dove_ms += millis_of(dove, command, literal, dove_hits);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["dovecot_ms"] = dove_ms / n;
  // A ratio below 1 means that our server is faster: 10 ms against 20 ms gives 0.5.
  state.counters["ratio"] = dove_ms > 0 ? ours_ms / dove_ms : 0;
  state.counters["ours_hits"] = ours_hits;
  state.counters["dovecot_hits"] = dove_hits;
  // Compares the counts of the last iteration. Different counts mean that the servers did
  // different work, so the run is marked as failed and its ratio is not presented as a result.
  if (ours_hits != dove_hits) {
    const std::string why = "the two servers found different messages: " +
                            std::to_string(ours_hits) + " and " + std::to_string(dove_hits);
    state.SkipWithError(why.c_str());
  }
}

// The word occurs only in bodies where i is a multiple of 10, so 1000 hits are expected.
void BM_SearchTextAscii10000(benchmark::State &state) {
  search_both(state, "SEARCH TEXT needle", "");
}

// The text goes as a literal because its bytes are not ASCII and CHARSET has to name their
// encoding. Subjects with i divisible by 5 match, so 2000 hits are expected.
void BM_SearchTextCyrillic10000(benchmark::State &state) {
  search_both(state, "SEARCH CHARSET UTF-8 TEXT", kCyrillicUtf8);
}

// Flags alone decide this search, so it shows the cost without reading message text. Every Maildir
// copy is marked seen, so Dovecot should find none.
void BM_SearchFlagsOnly10000(benchmark::State &state) {
  search_both(state, "SEARCH UNSEEN", "");
}

// The count is fixed at 5 because each iteration already searches the full mailbox twice. Real
// time is used as Dovecot works in other processes.
BENCHMARK(BM_SearchTextAscii10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SearchTextCyrillic10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SearchFlagsOnly10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
