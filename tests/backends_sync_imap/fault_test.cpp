// Faults in the middle of a pass: the connection cut by a proxy at each phase, and the
// process killed at random points, both also inside a batch of downloads. After a clean rerun the
// server's uids equal the local entry ids, every message is there once, and nothing deleted comes
// back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "backends/sess/imap_upload_facts.h"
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
  // Server m1..m5 synchronised; then locally m1 and m2 expunged, m3 flagged \Deleted,
  // local-only messages L1..L(locals) in INBOX; on the server m6..m(5+fresh) arrive.
  void prepare_scene(int fresh = 3, int locals = 1) {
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
    expected.clear();
    locals_ = locals;
    for (int l = 1; l <= locals; ++l) {
      const std::string eml = folder("INBOX") + "/local-L" + std::to_string(l) + ".eml";
      write_text(eml, local_text(l));
      conf_file cf;
      cf.PutString("Message", "pathname", eml);
      cf.PutULONG("Message", "size", static_cast<uint32_t>(local_text(l).size()));
      cf.PutULONG("Message", "flags", kFlagSeen);
      cf.PutString("Message", "InternalDate", " 4-Mar-2024 10:00:00 +0300");
      cf.PutULONG("Message", "uid", 1000 + l);
      ASSERT_EQ(cf.Save((eml + ".hdr").c_str()), 0u);
      expected.insert(local_text(l));
    }
    for (int i = 6; i < 6 + fresh; ++i) dv->put_message("m" + std::to_string(i), message(i));
    for (int i = 3; i < 6 + fresh; ++i) expected.insert(message(i));
  }
  // Messages F<from>.. of the server's INBOX of the uploads' size (local_text), expected.
  void put_same_size(int from, int count) {
    for (int f = from; f < from + count; ++f) {
      const std::string other = message(100 + f, "written locally\r\n");
      ASSERT_EQ(other.size(), local_text(1).size());
      dv->put_message("F" + std::to_string(f), other);
      expected.insert(other);
    }
  }
  // The server INBOX's "<uidvalidity> <uidnext>" as a pass notes it before an APPEND.
  std::string upload_from() {
    const std::string out =
        doveadm("-f flow mailbox status -u " + std::string(kUser) + " 'uidvalidity uidnext' INBOX");
    unsigned long validity = 0, next = 0;
    const size_t at = out.find("uidnext=");
    EXPECT_EQ(std::sscanf(out.c_str() + std::min(at, out.size()), "uidnext=%lu uidvalidity=%lu",
                          &next, &validity),
              2)
        << out;
    return std::to_string(validity) + " " + std::to_string(next);
  }
  // Of one size for up to 99 messages.
  static std::string local_text(int l) { return message(900 + l, "written locally\r\n"); }
  static std::string local_eml(const std::string &inbox, int l) {
    return inbox + "/local-L" + std::to_string(l) + ".eml";
  }
  // Two clean passes, then both sides level and every message there once. Each local
  // message that went up kept its file, uid, flags and date (kept), or, with a server that
  // does not tell the uids of what it stores, came back as a download with its flags and date.
  // Cut: the pass that uploaded them was cut before its downloads, and the server told the
  // next pass the uid of the one found noted there; each is only checked to be there once.
  void expect_settled(bool kept = true, bool cut = false) {
    reload();
    ASSERT_EQ(sync("INBOX"), 0u);
    ASSERT_EQ(sync("INBOX"), 0u);
    expect_level("INBOX", "INBOX");
    EXPECT_EQ(texts_of(server_messages("INBOX")), expected);
    EXPECT_TRUE(files_with("INBOX", ".dlt").empty());
    EXPECT_FALSE(std::filesystem::exists(folder("INBOX") + "/" + imap_sync::kUploadFactsName))
        << "the facts of the uploads stay after they served";
    const auto local = local_messages("INBOX");
    for (int l = 1; l <= locals_; ++l) {
      SCOPED_TRACE("local message L" + std::to_string(l));
      auto it = std::find_if(local.begin(), local.end(),
                             [&](const local_message &m) { return m.text == local_text(l); });
      ASSERT_NE(it, local.end());
      // After a cut the upload whose answer was lost stays; the others come back.
      if (!cut) {
        EXPECT_EQ(it->eml == local_eml(folder("INBOX"), l), kept) << it->eml;
        if (kept) {
          EXPECT_EQ(it->uid, 1000u + l);
        }
      }
      EXPECT_EQ(it->flags & ~kFlagRecent, kFlagSeen);
      conf_file cf(it->side.c_str());
      std::string date;
      cf.GetString("Message", "InternalDate", date);
      EXPECT_EQ(date, " 4-Mar-2024 10:00:00 +0300");
    }
    ZMSTACK_Clear(3);
  }
  // Syncs INBOX through a proxy that hides the server's capabilities caps (the server, or
  // another proxy before it, on port upstream); the sync's result.
  uint32_t sync_hiding(const std::vector<std::string> &caps, const char *upstream = "143") {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/hide_caps_proxy.py", "10145",
        upstream};
    argv.insert(argv.end(), caps.begin(), caps.end());
    peers::Child proxy(argv);
    EXPECT_TRUE(proxy.wait_line("ready"));
    user().port = 10145;
    const uint32_t rc = sync("INBOX");
    user().port = 143;
    ZMSTACK_Clear(3);
    proxy.stop();
    return rc;
  }
  void clear_scene() {
    dv.reset();
    clear_glelist();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  std::multiset<std::string> expected;
  int locals_ = 0;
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
    sync_through_cut(p.direction, p.pattern, p.n);  // fails somewhere, or succeeds late
    expect_settled();
    clear_scene();
  }
}

// Dovecot announces MULTIAPPEND: the local messages of a pass go up in one APPEND, so a
// proxy that cuts at a second APPEND never cuts, and the pass uploads all of them.
TEST_F(FaultTest, LocalMessagesGoUpInOneAppend) {
  prepare_scene(0, 3);
  EXPECT_EQ(sync_through_cut("c", " APPEND ", 2), 0u);
  const auto texts = texts_of(server_messages("INBOX"));
  for (int l = 1; l <= 3; ++l) EXPECT_EQ(texts.count(local_text(l)), 1u) << l;
  expect_settled();
}

// Uploads one at a time (no MULTIAPPEND) or together, with or without the server telling the
// uids it gave (UIDPLUS): told, the local messages stay as they are; not told, they come back
// as downloads keeping their flags and dates.
TEST_F(FaultTest, UploadsKeepTheirLocalUidWhenTheServerTellsIt) {
  struct Case {
    std::vector<std::string> hidden;
    bool kept;
  } cases[] = {
      {{}, true},
      {{"MULTIAPPEND"}, true},
      {{"UIDPLUS"}, false},
      {{"UIDPLUS", "MULTIAPPEND"}, false},
  };
  for (const Case &c : cases) {
    std::string name;
    for (const auto &h : c.hidden) name += h + " ";
    SCOPED_TRACE("hidden: " + name);
    prepare_scene(1, 3);
    reload();
    EXPECT_EQ(sync_hiding(c.hidden), 0u);
    {  // the mailbox the local clients see: one record per message, the local ones unchanged
      syncmbox box(folder("INBOX"));
      std::map<std::string, uint32_t> uids;
      for (const auto &r : box.entry().ib.m_messages)
        uids[peers::read_file(zv::path_to_fs(r.pathname()))] = r.uid;
      for (int l = 1; l <= 3 && c.kept; ++l) EXPECT_EQ(uids[local_text(l)], 1000u + l) << l;
      EXPECT_EQ(uids.size(), expected.size());
    }
    expect_settled(c.kept);
    clear_scene();
  }
}

// A local message over the download size limit, on a server that does not tell the uids it
// gives: its copy would never come back by download, so it stays local and is not uploaded;
// a server that tells the uid takes it and it stays as the local copy of that message.
TEST_F(FaultTest, UploadOverTheDownloadLimitStaysWhenItCouldNotComeBack) {
  const struct {
    std::vector<std::string> hidden;
    size_t on_server;
  } cases[] = {
      {{}, 1},
      {{"UIDPLUS"}, 0},
      {{"UIDPLUS", "MULTIAPPEND"}, 0},
  };
  for (const auto &c : cases) {
    std::string name;
    for (const auto &h : c.hidden) name += h + " ";
    SCOPED_TRACE("hidden: " + name);
    prepare_scene(0, 1);
    reload();
    cfg->msg_size_limit = static_cast<uint32_t>(local_text(1).size() - 1);
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      EXPECT_EQ(sync_hiding(c.hidden), 0u);
      const auto local = local_messages("INBOX");
      EXPECT_EQ(std::count_if(local.begin(), local.end(),
                              [](const local_message &m) { return m.text == local_text(1); }),
                1);
      EXPECT_EQ(texts_of(server_messages("INBOX")).count(local_text(1)), c.on_server);
    }
    cfg->msg_size_limit = 0;
    clear_scene();
  }
}

// What a run killed after the server stored a MULTIAPPEND leaves: every upload noted, the
// server holding all of them, and the side files of the first k already naming their server
// uid. The next passes finish the rest without uploading or downloading anything twice.
TEST_F(FaultTest, KilledWhileKeepingServerUidsLosesAndDuplicatesNothing) {
  // Rows: how many local messages went up in the APPEND (all of one size, as a client's sent
  // messages often are), how many side files were rewritten before the kill, and how many
  // other messages of the uploads' size the server held before them and received after them
  // (more than the lookup compares at once). An upload noted by an older run lacks where it
  // went up. Reversed: the server stored the uploads in the reverse of the order the next pass
  // takes them in.
  struct row {
    int locals, k, same_size, after;
    bool noted_from;
    bool reversed = false;
  };
  for (const row r : {row{3, 0, 0, 0, true}, row{3, 1, 0, 0, true}, row{3, 2, 0, 0, true},
                      row{3, 3, 0, 0, true}, row{3, 0, 40, 0, true}, row{3, 0, 40, 0, false},
                      row{3, 0, 0, 20, true}, row{3, 1, 40, 20, true}, row{20, 0, 0, 0, true},
                      row{20, 17, 0, 0, true}, row{20, 0, 0, 0, true, true}}) {
    const int k = r.k;
    SCOPED_TRACE("uploads: " + std::to_string(r.locals) +
                 ", side files rewritten before the kill: " + std::to_string(k) +
                 ", messages of the same size before: " + std::to_string(r.same_size) +
                 ", after: " + std::to_string(r.after) +
                 (r.noted_from ? "" : ", noted by an older run") +
                 (r.reversed ? ", stored in reverse" : ""));
    prepare_scene(1, r.locals);
    put_same_size(0, r.same_size);
    const std::string from = upload_from();  // what the killed pass saw before its APPEND
    // The server numbers the files of a delivery in the order of their names.
    for (int i = 1; i <= r.locals; ++i) {
      const int l = r.reversed ? r.locals + 1 - i : i;
      dv->put_message((r.reversed ? "R" + std::to_string(100 + i) : "L" + std::to_string(l)),
                      local_text(l));
    }
    upload_from();  // the server gives the uploads their uids before the later ones arrive
    put_same_size(r.same_size, r.after);
    std::map<std::string, std::string> uid_of;
    for (const auto &[uid, text] : server_messages("INBOX")) uid_of[text] = uid;
    for (int l = 1; l <= r.locals; ++l) {
      conf_file cf((local_eml(folder("INBOX"), l) + ".hdr").c_str());
      if (l <= k) {
        cf.PutString("Message", "entryid", uid_of[local_text(l)]);
      } else {
        cf.PutULONG("Message", "upload", 1);
        if (r.noted_from) cf.PutString("Message", "uploadfrom", from);
      }
      ASSERT_EQ(cf.Save(), 0u);
    }
    expect_settled();
    clear_scene();
  }
}

// A server that does not tell the uids of what it stores: the uploads of a pass that went up
// are deleted locally (they come back as downloads), so nothing local names them. A pass cut
// after the server stored a late upload of many of one size, one at a time or in batches,
// leaves that upload noted; the next pass finds it among the earlier uploads of the pass. The
// uploads that come back by the next pass's download keep their flags and dates.
TEST_F(FaultTest, CutAfterManyUploadsToAServerThatTellsNoUidsDuplicatesNothing) {
  struct Case {
    std::vector<std::string> hidden;
    uint32_t batch;
    int cut_at;  // the server's answer to this APPEND never reaches the gateway
  } cases[] = {
      {{"UIDPLUS", "MULTIAPPEND"}, 1, 20},
      {{"UIDPLUS"}, 2, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("batch " + std::to_string(c.batch) + ", cut at APPEND " +
                 std::to_string(c.cut_at));
    prepare_scene(0, 20);
    cfg->sync_batch = c.batch;
    reload();
    {
      peers::Child cut({"/usr/bin/python3",
                        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/cut_proxy.py",
                        "10144", "143", "s", "APPENDUID", std::to_string(c.cut_at)});
      ASSERT_TRUE(cut.wait_line("ready"));
      EXPECT_NE(sync_hiding(c.hidden, "10144"), 0u);  // cut
      cut.stop();
    }
    expect_settled(false, true);
    clear_scene();
  }
}

// A client's copy of a message the server already has (same text), noted for upload when the
// connection was cut before its APPEND: the server's one copy is named by the local side file
// it was downloaded to, so it is not this upload's; the copy goes up and both stay.
TEST_F(FaultTest, NotedUploadWhoseTextTheServerHasOnlyForAnotherLocalCopyGoesUp) {
  for (const bool gathered : {true, false}) {
    SCOPED_TRACE(gathered ? "MULTIAPPEND" : "single APPEND");
    prepare_scene(0, 0);
    const std::string eml = folder("INBOX") + "/copy-m4.eml";
    write_text(eml, message(4));
    conf_file cf;
    cf.PutString("Message", "pathname", eml);
    cf.PutULONG("Message", "size", static_cast<uint32_t>(message(4).size()));
    cf.PutULONG("Message", "flags", kFlagSeen);
    cf.PutString("Message", "InternalDate", " 4-Mar-2024 10:00:00 +0300");
    cf.PutULONG("Message", "uid", 2000);
    cf.PutULONG("Message", "upload", 1);
    ASSERT_EQ(cf.Save((eml + ".hdr").c_str()), 0u);
    expected.insert(message(4));
    reload();
    EXPECT_EQ(sync_hiding(gathered ? std::vector<std::string>{}
                                   : std::vector<std::string>{"MULTIAPPEND"}),
              0u);
    ASSERT_EQ(sync("INBOX"), 0u);
    expect_level("INBOX", "INBOX");
    EXPECT_EQ(texts_of(server_messages("INBOX")), expected);
    size_t copies = 0;
    for (const auto &m : local_messages("INBOX")) {
      if (m.text != message(4)) continue;
      ++copies;
      if (m.eml == eml) {
        EXPECT_EQ(m.uid, 2000u);
      }
    }
    EXPECT_EQ(copies, 2u);
    EXPECT_TRUE(std::filesystem::exists(eml));
    clear_scene();
  }
}

// Cuts during a MULTIAPPEND of three local messages, and in a batch of two then one: the
// server stores all of a command or none, the notes make the next pass look before it
// uploads again, so nothing is lost or stored twice.
TEST_F(FaultTest, ConnectionCutDuringMultiappendLosesAndDuplicatesNothing) {
  struct Phase {
    const char *direction, *pattern;
    int n;
    uint32_t batch;
    int after;  // messages of the uploads' size that reach the server before the next pass
  } phases[] = {
      {"c", " APPEND ", 1, 50, 0},         // before the server sees the command
      {"c", "written locally", 2, 50, 0},  // inside the command, after the first message
      {"c", "written locally", 3, 50, 0},  // inside the command, at the last message
      {"s", "APPENDUID", 1, 50, 0},        // after the server stored all three
      {"s", "APPENDUID", 1, 2, 0},         // after the first batch of two was stored
      {"s", "APPENDUID", 2, 2, 0},         // after the second batch was stored
      {"s", "APPENDUID", 1, 50, 20},       // stored, then more of its size than are compared
  };
  for (const Phase &p : phases) {
    SCOPED_TRACE(std::string(p.direction) + " " + p.pattern + " " + std::to_string(p.n) +
                 " batch " + std::to_string(p.batch) + " after " + std::to_string(p.after));
    prepare_scene(1, 3);
    cfg->sync_batch = p.batch;
    sync_through_cut(p.direction, p.pattern, p.n);
    put_same_size(0, p.after);
    expect_settled();
    clear_scene();
  }
}

TEST_F(FaultTest, ProcessKilledMidPassLosesAndDuplicatesNothing) {
  prepare_scene(60, 3);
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
