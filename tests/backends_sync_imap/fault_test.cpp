// Faults in the middle of a pass: the connection cut by a proxy at each phase, and the
// process killed at random points, both also inside a batch of downloads. After a clean rerun the server's uids equal the local
// entry ids, every message is there once, and nothing deleted comes back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "sync_fixture.h"

using namespace synctest;

namespace {

std::multiset<std::string> texts_of(const std::map<std::string, std::string> &m) {
  std::multiset<std::string> out;
  for (const auto &[uid, text] : m) out.insert(text);
  return out;
}

}  // namespace

class FaultTest : public SyncTest {
 protected:
  // Server m1..m5 synchronised; then locally m1 and m2 expunged, m3 flagged \Deleted, a
  // local-only L in INBOX; on the server m6..m(5+fresh) arrive.
  void prepare_scene(int fresh = 3) {
    start_server();
    for (int i = 1; i <= 5; ++i) dv->put_message("m" + std::to_string(i), message(i));
    ASSERT_EQ(mirror(), 0u);
    ASSERT_EQ(sync("INBOX"), 0u);
    for (const auto &m : local_messages("INBOX")) {
      if (m.text == message(1) || m.text == message(2)) {
        std::filesystem::rename(m.side, m.side + ".dlt");
        syncmbox box(folder("INBOX"));
        box.entry().ib.erase(m.side);
      } else if (m.text == message(3)) {
        conf_file cf(m.side.c_str());
        cf.PutULONG("Message", "flags", m.flags | kFlagDeleted);
        ASSERT_EQ(cf.Save(), 0u);
      }
    }
    const std::string eml = folder("INBOX") + "/local-L.eml";
    write_text(eml, local_text());
    conf_file cf;
    cf.PutString("Message", "pathname", eml);
    cf.PutULONG("Message", "size", static_cast<uint32_t>(local_text().size()));
    cf.PutULONG("Message", "flags", kFlagSeen);
    cf.PutString("Message", "InternalDate", " 4-Mar-2024 10:00:00 +0300");
    cf.PutULONG("Message", "uid", 1000);
    ASSERT_EQ(cf.Save((eml + ".hdr").c_str()), 0u);
    for (int i = 6; i < 6 + fresh; ++i) dv->put_message("m" + std::to_string(i), message(i));
    expected = {local_text()};
    for (int i = 3; i < 6 + fresh; ++i) expected.insert(message(i));
  }
  static std::string local_text() { return message(99, "written locally\r\n"); }
  // Two clean passes, then both sides level and every message there once.
  void expect_settled() {
    reload();
    ASSERT_EQ(sync("INBOX"), 0u);
    ASSERT_EQ(sync("INBOX"), 0u);
    expect_level("INBOX", "INBOX");
    EXPECT_EQ(texts_of(server_messages("INBOX")), expected);
    EXPECT_TRUE(files_with("INBOX", ".dlt").empty());
    EXPECT_FALSE(std::filesystem::exists(folder("INBOX") + "/local-L.eml"));
  }
  std::multiset<std::string> expected;
};

TEST_F(FaultTest, ConnectionCutAtEachPhaseLosesAndDuplicatesNothing) {
  struct Phase {
    const char *direction, *pattern;
    int n;
  } phases[] = {
      {"s", "FLAGS (\\\\Deleted", 1},  // after the server stored the first deletion
      {"s", " EXPUNGE\\r\\n", 1},      // while the server expunges
      {"c", "APPEND", 1},              // before the server sees the upload
      {"s", "APPENDUID", 1},           // after the server stored the upload
      {"s", "RFC822.SIZE", 1},         // during the server's message list
      {"s", "BODY[]", 1},              // during the first download
      {"s", "BODY[]", 2},              // inside the first batch, after its first message
      {"s", "BODY[]", 3},              // during the third download, in the second batch
      {"c", "LOGOUT", 1},              // at the end
  };
  for (const Phase &p : phases) {
    SCOPED_TRACE(std::string(p.direction) + " " + p.pattern + " " + std::to_string(p.n));
    prepare_scene();
    cfg->sync_batch = 2;  // downloads m6 m7, then m8: cuts inside and between batches
    peers::Child proxy({"/usr/bin/python3",
                        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/cut_proxy.py",
                        "10144", "143", p.direction, p.pattern, std::to_string(p.n)});
    ASSERT_TRUE(proxy.wait_line("ready"));
    user().port = 10144;
    sync("INBOX");  // fails somewhere, or succeeds when the cut came after the last step
    user().port = 143;
    ZMSTACK_Clear(3);
    expect_settled();
    proxy.stop();
    dv.reset();
    clear_glelist();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
}

TEST_F(FaultTest, ProcessKilledMidPassLosesAndDuplicatesNothing) {
  prepare_scene(60);
  cfg->sync_batch = 6;  // kills while a batch streams in and while one is being filed
  // Each killed pass leaves the next one less to do, so how many kills land inside a pass
  // depends on the machine's speed: the delays start short and grow until a pass ends.
  int killed = 0;
  double delay_ms = 4;
  for (int attempt = 0; attempt < 16; ++attempt, delay_ms *= 1.35) {
    SCOPED_TRACE("kill after " + std::to_string(static_cast<int>(delay_ms)) + " ms");
    reload();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sync("INBOX");
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delay_ms * 1000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) break;  // this pass finished before the kill
    ++killed;
  }
  EXPECT_GE(killed, 4) << "the kills came after the passes had ended";
  expect_settled();
}
