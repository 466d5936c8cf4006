// STORE, APPEND and COPY argument rules, and STORE feeding the show-results queue, run on a
// session whose socket is one end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cfg_params.h"
#include "core/shared/conf_file.h"
#include "core/worker_threads.h"
#include "fs/file_ops.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_message_args.h"
#include "servers/imap/imap_read_cache.h"
#include "servers/imap/show_results.h"
#include "servers/imap/show_results_queue.h"
#include "store/side_file.h"
#include "support/scratch.h"

namespace {

TEST(ImapMessageArgs, StoreArguments) {
  struct Case {
    const char *args;
    bool uid;
    const char *error;  // "" when accepted
    char sign;
    bool silent;
    uint32_t flags;
  } cases[] = {
      {"1 +FLAGS (\\Seen)", false, "", '+', false, 2},
      {"1:* FLAGS.SILENT (\\Deleted)", false, "", 0, true, 16},
      {"1 flags.silent \\Seen \\Flagged", false, "", 0, true, 10},
      {"1 FLAGS ()", false, "", 0, false, 0},
      {"2,4:5 -FLAGS (\\Draft \\$MDNSent \\answered)", false, "", '-', false, 32 | 64 | 4},
      {"1 +FLAGS (\\Recent)", false, "BAD Invalid flag", 0, false, 0},
      {"1 +FLAGS ($MDNSent \\Seen)", false, "", '+', false, 64 | 2},
      // Keywords the store does not keep: a refusal the client can live with, not BAD.
      {"1 +FLAGS ($Junk)", false, kKeywordsNotKept, 0, false, 0},
      {"1 FLAGS (\\Seen NonJunk)", false, kKeywordsNotKept, 0, false, 0},
      {"1 -FLAGS.SILENT $Forwarded", false, kKeywordsNotKept, 0, false, 0},
      // Unknown system flags and what is no atom stay syntax errors.
      {"1 +FLAGS (\\Junk $Junk)", false, "BAD Invalid flag", 0, false, 0},
      {"1 +FLAGS ($Ju]nk)", false, "BAD Invalid flag", 0, false, 0},
      {"1 +FLAGS (\"$Junk\")", false, "BAD Invalid flag", 0, false, 0},
      {"1 +FLAGS.LOUD (\\Seen)", false, "BAD item name", 0, false, 0},
      {"1 XFLAGS (\\Seen)", false, "BAD item name", 0, false, 0},
      {"1 +FLAGS ( \\Seen)", false, "BAD Syntax: space after an opening parenthesis", 0, false, 0},
      {"1 +FLAGS (\\Seen )", false, "BAD Syntax: space before a closing parenthesis", 0, false, 0},
      {"1 +FLAGS (\\Seen) x", false, "BAD Syntax: extra symbols at the command end", 0, false, 0},
      {"1 +FLAGS (\\Seen", false, "BAD Matching parenthesis not found", 0, false, 0},
      {"0 +FLAGS (\\Seen)", false, "BAD Specify a sequence set", 0, false, 0},
      {"0 +FLAGS (\\Seen)", true, "", '+', false, 2},
      {"x +FLAGS (\\Seen)", true, "BAD Specify an uid set", 0, false, 0},
      {"1,,3 +FLAGS (\\Seen)", false, "BAD Invalid sequence set", 0, false, 0},
      {"", false, "BAD Need command argument(s)", 0, false, 0},
      {"1", false, "BAD Specify item name", 0, false, 0},
      {"1 ", false, "BAD Specify item name", 0, false, 0},
      // A flag sent as a literal arrives with its marker and line break: never a flag.
      {"1 FLAGS {5}\r\n\\Seen", false, "BAD Invalid flag", 0, false, 0},
  };
  for (const auto &c : cases) {
    store_args a;
    EXPECT_EQ(parse_store_args(c.args, c.uid, a), c.error) << c.args;
    if (*c.error) continue;
    EXPECT_EQ(a.sign, c.sign) << c.args;
    EXPECT_EQ(a.silent, c.silent) << c.args;
    EXPECT_EQ(a.flags, c.flags) << c.args;
  }
}

std::vector<imap_arg> argv_of(std::vector<std::pair<imap_arg::Kind, std::string>> items) {
  std::vector<imap_arg> out;
  for (auto &i : items) out.push_back({i.first, i.second});
  return out;
}

TEST(ImapMessageArgs, AppendArguments) {
  using K = imap_arg::Kind;
  const std::string date = "14-Nov-2023 22:13:20 +0300";
  struct Case {
    std::vector<std::pair<K, std::string>> argv;
    const char *error;
    uint32_t flags;
    bool has_date;
  } cases[] = {
      {{{K::kAtom, "Drafts"}, {K::kAtom, "(\\Draft"}, {K::kAtom, "\\Seen)"}, {K::kLiteral, "m"}},
       "",
       32 | 2,
       false},
      {{{K::kAtom, "Drafts"}, {K::kAtom, "()"}, {K::kLiteral, "m"}}, "", 0, false},
      {{{K::kAtom, "Drafts"}, {K::kAtom, "(\\recent)"}, {K::kLiteral, "m"}}, "", 1, false},
      {{{K::kAtom, "Drafts"}, {K::kQuoted, date}, {K::kLiteral, "m"}}, "", 0, true},
      {{{K::kAtom, "Drafts"}, {K::kAtom, "(\\Seen)"}, {K::kQuoted, date}, {K::kLiteral, "m"}},
       "",
       2,
       true},
      {{{K::kAtom, "Drafts"}, {K::kAtom, "(\\Seen"}, {K::kLiteral, "m"}},
       "BAD Need more command arguments",
       0,
       false},
      {{{K::kAtom, "Drafts"}, {K::kAtom, "(\\Junk)"}, {K::kLiteral, "m"}},
       "BAD Unknown message flag",
       0,
       false},
      {{{K::kAtom, "Drafts"}, {K::kAtom, "(\\Seen)"}}, "BAD Need more command arguments", 0, false},
      {{{K::kAtom, "Drafts"}}, "BAD Need more command arguments", 0, false},
      {{{K::kAtom, "Drafts"}, {K::kQuoted, date}, {K::kLiteral, "m"}, {K::kAtom, "x"}},
       "BAD Unnecessary argument(s)",
       0,
       false},
      {{{K::kAtom, "Drafts"}, {K::kQuoted, "yesterday"}, {K::kLiteral, "m"}},
       "BAD Invalid date-time",
       0,
       false},
      // A date-time literal that would carry a line and a key into the side file.
      {{{K::kAtom, "Drafts"}, {K::kLiteral, "14-Nov-2023\r\nuid|U=7 +0300"}, {K::kLiteral, "m"}},
       "BAD Invalid date-time",
       0,
       false},
  };
  for (const auto &c : cases) {
    append_args a;
    const auto argv = argv_of(c.argv);
    EXPECT_EQ(parse_append_args(argv, 1, a), c.error) << c.argv.size();
    if (*c.error) continue;
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.has_date, c.has_date);
    EXPECT_EQ(argv[a.message_index].text, "m");
  }
}

TEST(ImapMessageArgs, DateTimes) {
  for (const char *good : {"14-Nov-2023 22:13:20 +0300", " 1-jan-2000 00:00:00 -0000",
                           "29-Feb-2024 23:59:60 -1200", "31-Dec-9999 12:00:00 +1400"})
    EXPECT_TRUE(imap_date_time_valid(good)) << good;
  for (const char *bad :
       {"", "1-Jan-2000 00:00:00 +0000", "29-Feb-2023 10:00:00 +0000", "32-Jan-2000 00:00:00 +0000",
        "01-Foo-2000 00:00:00 +0000", "01-Jan-2000 24:00:00 +0000", "01-Jan-2000 00:60:00 +0000",
        "01-Jan-2000 00:00:00 0000 ", "01-Jan-2000 00:00:00 +0060", "01-Jan-2000\r\n0:00:00 +0000",
        "01-Jan-2000 00:00:00 +0000\r\n"})
    EXPECT_FALSE(imap_date_time_valid(bad)) << bad;
  // The month is stored in the one form the date reader takes.
  const std::pair<const char *, const char *> months[] = {
      {" 1-jan-2000 00:00:00 -0000", " 1-Jan-2000 00:00:00 -0000"},
      {"24-MAR-2007", "24-Mar-2007"},
      {"24-Mar-2007", "24-Mar-2007"},
      {"24-Foo-2007", "24-Foo-2007"},
      {"24-ma", "24-ma"},
  };
  for (const auto &[in, out] : months) EXPECT_EQ(imap_month_canonical(in), out) << in;
  append_args a;
  const auto argv = argv_of({{imap_arg::kAtom, "Drafts"},
                             {imap_arg::kQuoted, "14-nOV-2023 22:13:20 +0300"},
                             {imap_arg::kLiteral, "m"}});
  EXPECT_EQ(parse_append_args(argv, 1, a), "");
  EXPECT_EQ(a.date, "14-Nov-2023 22:13:20 +0300");
}

// A mailbox folder with messages, a session on one end of a socket pair.
class StoreQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    while (ShowResultsPass([](const shresitem &) { return 0u; })) {
    }
    root_ = scratch_.path() + "/alice@test.local";
    inbox_ = root_ + "/INBOX";
    ASSERT_EQ(zv::make_dir(root_), 0u);
    ASSERT_EQ(zv::make_dir(inbox_), 0u);
    write_text(inbox_ + "/attr", "[status]\ndeleted|U=0\n[uids]\nnuid|U=10\nuidv|U=3\n");
    add_message(7, 0);
    add_message(8, 2);
    ASSERT_EQ(load_mailbox(inbox_), kStoreLoaded);
    cfg_ = std::make_unique<CfgParams>();
    conf_path_ = scratch_.path() + "/main.cfg";
    g_pCfg = cfg_.get();
  }
  void TearDown() override {
    g_pCfg = nullptr;
    while (ShowResultsPass([](const shresitem &) { return 0u; })) {
    }
  }

  static void write_text(const std::string &path, const std::string &text) {
    ASSERT_EQ(zv::write_file_atomic(path, text), 0u);
  }
  void add_message(uint32_t uid, uint32_t flags) {
    const std::string path = inbox_ + "/m" + std::to_string(uid) + ".eml";
    write_text(path, "Subject: " + std::to_string(uid) + "\r\n\r\nbody\r\n");
    write_text(path + ".hdr", "[Message]\npathname|S=" + path +
                                  "\nInternalDate|S=17-Dec-2026 02:00:00 -0000\nsize|U=20\nuid|U=" +
                                  std::to_string(uid) + "\nflags|U=" + std::to_string(flags) +
                                  "\n");
  }
  void set_input_flags(uint32_t value) {
    write_text(conf_path_, "[TmrSmime]\nInputMessageFlags|U=" + std::to_string(value) + "\n");
    cfg_->cf = std::make_unique<conf_file>(conf_path_.c_str());
  }
  // A message's flags as the store reads them (the side file with the folder's journal).
  static uint32_t stored_flags(const std::string &path) {
    conf_file cf(path.c_str());
    uint32_t v = 0xFFFFFFFF;
    side_file::get_flags(cf, &v);
    return v;
  }
  static uint32_t side_value(const std::string &path, const char *section, const char *key) {
    conf_file cf(path.c_str());
    uint32_t v = 0xFFFFFFFF;
    cf.GetULONG(section, key, &v);
    return v;
  }

  // A selected session: its socket and the peer end the test reads.
  struct session {
    int fds[2] = {-1, -1};
    std::unique_ptr<thread_imap_ctx> ctx;
    ~session() {
      ctx.reset();
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    }
    // What the session wrote, once the command loop's flush has run.
    std::string drain() {
      EXPECT_EQ(ctx->flush_output(), 0);
      std::string out;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, n);
      return out;
    }
    std::string run(int (*handler)(thread_imap_ctx &, const imap_command &), const char *word,
                    const std::string &args) {
      imap_command cmd;
      cmd.tag = "t";
      cmd.command = word;
      cmd.args = args;
      if (!args.empty()) cmd.argv.push_back({imap_arg::kAtom, args});
      EXPECT_GE(handler(*ctx, cmd), 0) << word << " " << args;
      return drain();
    }
  };
  void open_session(session &s) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s.fds), 0);
    imap_settings settings;
    settings.users_folder = scratch_.path() + "/";
    s.ctx = std::make_unique<thread_imap_ctx>(s.fds[0], settings);
    s.ctx->user_path = root_ + "/";
    s.ctx->user_name = "alice@test.local";
    s.ctx->state = kImapAuthenticated;
    ASSERT_NE(s.run(imap_select, "SELECT", "INBOX").find("t OK [READ-WRITE]"), std::string::npos);
  }

  zvtest::ScratchDir scratch_;
  std::string root_, inbox_, conf_path_;
  std::unique_ptr<CfgParams> cfg_;
};

TEST_F(StoreQueue, SeenChangesQueueEachMessageOnce) {
  session a, b;
  open_session(a);
  open_session(b);
  EXPECT_EQ(a.run(imap_store, "STORE", "1 +FLAGS (\\Seen)"),
            "* 1 FETCH (FLAGS (\\Seen))\r\nt OK STORE completed\r\n");
  EXPECT_EQ(stored_flags(inbox_ + "/m7.eml.hdr"), 2u);
  // The same again changes nothing and queues nothing.
  EXPECT_EQ(a.run(imap_store, "STORE", "1 +FLAGS (\\Seen)"),
            "* 1 FETCH (FLAGS (\\Seen))\r\nt OK STORE completed\r\n");
  // A second connection clears and sets it again before the thread ran: still one item.
  b.run(imap_store, "STORE", "1 -FLAGS (\\Seen)");
  b.run(imap_store, "STORE", "1 +FLAGS (\\Seen)");
  // Clearing \Seen of the other message queues it; a \Flagged change queues nothing.
  EXPECT_EQ(a.run(imap_store, "STORE", "2 -FLAGS.SILENT (\\Seen)"), "t OK STORE completed\r\n");
  a.run(imap_store, "STORE", "1:2 +FLAGS (\\Flagged)");
  const auto items = ShresListSnapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].record.fname(), inbox_ + "/m7.eml.hdr");
  EXPECT_EQ(items[0].record.flags, 2u);  // as first queued
  EXPECT_EQ(items[0].folder, inbox_);
  EXPECT_EQ(items[1].record.fname(), inbox_ + "/m8.eml.hdr");
  EXPECT_EQ(items[1].record.uid, 8u);  // no renewal without InputMessageFlags 0x20
  // A path that differs only in letter case is the same item.
  imapmes upper = items[0].record;
  std::string upper_path = upper.fname();
  for (auto &c : upper_path) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  upper.set_fname(upper_path);
  AddShresList(inbox_, upper);
  EXPECT_EQ(ShresListSnapshot().size(), 2u);

  // The consumer sees the front item and removes it afterwards, failure or not.
  std::vector<std::string> opened;
  EXPECT_TRUE(ShowResultsPass([&](const shresitem &i) {
    opened.push_back(i.record.fname());
    EXPECT_EQ(ShresListSnapshot().size(), 2u);  // still queued while it is being shown
    return 0xE0640002u;
  }));
  EXPECT_TRUE(ShowResultsPass([&](const shresitem &i) {
    opened.push_back(i.record.fname());
    return 0u;
  }));
  EXPECT_FALSE(ShowResultsPass([&](const shresitem &) { return 0u; }));
  EXPECT_EQ(opened, (std::vector<std::string>{inbox_ + "/m7.eml.hdr", inbox_ + "/m8.eml.hdr"}));
}

TEST_F(StoreQueue, ClearingSeenRenewsTheUidWhenConfigured) {
  set_input_flags(0x20);
  session a, b;
  open_session(a);
  open_session(b);
  EXPECT_EQ(a.run(imap_store, "UID", "8 -FLAGS (\\Seen)"),
            "* 2 FETCH (FLAGS () UID 8)\r\nt OK UID STORE completed\r\n");
  EXPECT_EQ(side_value(inbox_ + "/m8.eml.hdr", "Message", "uid"), 10u);
  EXPECT_EQ(side_value(inbox_ + "/attr", "uids", "nuid"), 11u);
  const auto items = ShresListSnapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].record.uid, 10u);
  EXPECT_EQ(items[0].record.flags, 0u);
  // Both connections learn it as the old uid leaving and the new one arriving.
  imap_command noop;
  noop.tag = "n";
  for (session *s : {&a, &b}) {
    ASSERT_EQ(s->ctx->update_selected(noop), 0);
    EXPECT_EQ(s->drain(), "* 2 EXPUNGE\r\n* 2 EXISTS\r\n* 0 RECENT\r\n");
    ASSERT_EQ(s->ctx->selected->m_messages.size(), 2u);
    EXPECT_EQ(s->ctx->selected->m_messages.back().uid, 10u);
  }
  // Setting \Seen does not renew.
  a.run(imap_store, "STORE", "2 +FLAGS (\\Seen)");
  EXPECT_EQ(side_value(inbox_ + "/m8.eml.hdr", "Message", "uid"), 10u);
}

// A message removed by EXPUNGE or CLOSE can never be read again: what the read caches made of
// it goes with it, so a mailbox whose messages come and go does not fill them to their bounds.
TEST_F(StoreQueue, RemovedMessagesLeaveTheReadCaches) {
  message_view_cache().clear();
  // Side files that say the messages are plain: they are served as stored, their views kept.
  for (const char *name : {"/m7.eml.hdr", "/m8.eml.hdr"}) {
    std::string side;
    ASSERT_EQ(zv::read_file(inbox_ + name, side), 0u);
    write_text(inbox_ + name, side + "crflags|U=0\n");
  }
  session a;
  open_session(a);
  const std::string fetched = a.run(imap_fetch, "FETCH", "1:2 (BODY.PEEK[])");
  ASSERT_NE(fetched.find("t OK"), std::string::npos) << fetched;
  ASSERT_EQ(message_view_cache().stats().entries, 2u) << fetched;
  a.run(imap_store, "STORE", "1 +FLAGS.SILENT (\\Deleted)");
  EXPECT_EQ(a.run(imap_expunge, "EXPUNGE", ""), "* 1 EXPUNGE\r\nt OK EXPUNGE completed\r\n");
  EXPECT_EQ(message_view_cache().stats().entries, 1u);
  a.run(imap_store, "STORE", "1 +FLAGS.SILENT (\\Deleted)");
  EXPECT_NE(a.run(imap_close, "CLOSE", "").find("t OK"), std::string::npos);
  EXPECT_EQ(message_view_cache().stats().entries, 0u);
  message_view_cache().clear();
}

TEST_F(StoreQueue, MissingFilesReadOnlyAndEmptySets) {
  session a;
  open_session(a);
  ASSERT_EQ(zv::remove_file(inbox_ + "/m7.eml"), 0u);
  EXPECT_EQ(a.run(imap_store, "STORE", "1:2 +FLAGS (\\Answered)"),
            "* 2 FETCH (FLAGS (\\Seen \\Answered))\r\n"
            "t NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n");
  EXPECT_EQ(a.run(imap_store, "STORE", "1:2 FLAGS.SILENT (\\Seen)"), "t OK STORE completed\r\n");
  EXPECT_EQ(a.run(imap_store, "UID", "0 +FLAGS (\\Seen)"), "t OK UID STORE completed\r\n");
  EXPECT_EQ(a.run(imap_store, "STORE", "0 +FLAGS (\\Seen)"), "t BAD Specify a sequence set\r\n");
  EXPECT_TRUE(ShresListSnapshot().empty());
  // Once the selection is gone STORE is a command of the wrong state, whatever the last
  // selection's access was.
  a.ctx->access = kImapReadOnly;
  a.ctx->unselect();
  EXPECT_EQ(a.run(imap_store, "STORE", "1 +FLAGS (\\Seen)"),
            "t BAD STORE cannot be issued in this state\r\n");
  a.ctx->access = 0;
  EXPECT_EQ(a.run(imap_store, "STORE", "1 +FLAGS (\\Seen)"),
            "t BAD STORE cannot be issued in this state\r\n");
}

// The show-results thread works off the queue through the registered pass: an item whose
// message cannot be opened is logged and removed, not retried for ever. Run in a child
// process, since the thread ends only with the process-wide stop flag.
TEST(ShowResultsThread, RegisteredPassDrainsTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zvtest::ScratchDir scratch;
  auto child = [&] {
    RegisterShowResults();
    imapmes gone;
    gone.set_pathname(scratch.path() + "/gone.eml");
    gone.set_fname(gone.pathname() + ".hdr");
    AddShresList(scratch.path(), gone);
    std::thread thread;
    if (gw::DRQ_StartShowRes(thread) != 0) std::_Exit(2);
    bool empty = false;
    for (int i = 0; i < 100 && !(empty = ShresListSnapshot().empty()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ZSOCK_SetStop();
    thread.join();
    std::_Exit(empty ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
