#include "store/outbound_queue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "fs/spare_files.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

class OutboundQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zvsmtpqXXXXXX";
    dir_ = std::string(::mkdtemp(tmpl)) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(OutboundQueue, NameCarriesHostTimePidThreadAndCounter) {
  const std::string path = outbound::message_path(dir_, "host", 0x1f);
  const std::regex form(dir_ + "host-[0-9a-f]+-([0-9a-f]+)-[0-9a-f]+-1f\\.eml");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(path, m, form)) << path;
  EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), static_cast<unsigned long>(::getpid()));
}

TEST_F(OutboundQueue, QueuedPairHoldsTextAndEnvelope) {
  const std::string text = "Subject: x\r\n\r\n\xCF\xF0\xE8\r\n";
  outbound::envelope env{"FROM:<alice@test.local> BODY=8BITMIME", {"b@x", "c@y"}};
  std::string eml;
  ASSERT_EQ(outbound::queue_message(dir_, "host", text, env, eml), 0u);
  std::string stored;
  ASSERT_EQ(zv::read_file(eml, stored), 0u);
  EXPECT_EQ(stored, text);
  conf_file side((eml + ".hdr").c_str());
  ASSERT_EQ(side.status, 0);
  std::string s;
  uint32_t n = 0;
  EXPECT_FALSE(ZV_FAILED(side.GetString("Message", "pathname", s)));
  EXPECT_EQ(s, eml);
  EXPECT_FALSE(ZV_FAILED(side.GetULONG("Message", "size", &n)));
  EXPECT_EQ(n, text.size());
  EXPECT_FALSE(ZV_FAILED(side.GetString("addresses", "from", s)));
  EXPECT_EQ(s, env.from);
  EXPECT_FALSE(ZV_FAILED(side.GetString("addresses", "to0", s)));
  EXPECT_EQ(s, "to:<b@x>");
  EXPECT_FALSE(ZV_FAILED(side.GetString("addresses", "to1", s)));
  EXPECT_EQ(s, "to:<c@y>");
  EXPECT_FALSE(ZV_FAILED(side.GetULONG("addresses", "recipients_total", &n)));
  EXPECT_EQ(n, 2u);
}

TEST_F(OutboundQueue, MessageFileIsExclusiveAndGoesUnlessFinished) {
  const std::string path = dir_ + "m.eml";
  {
    outbound::message_file f;
    ASSERT_EQ(f.create(path), 0u);
    outbound::message_file g;
    EXPECT_EQ(g.create(path), 0x80070050u);  // exists: never overwritten
    ASSERT_EQ(f.write("abc"), 0u);
  }
  struct stat st;
  EXPECT_FALSE(zv::stat_path(path, st));  // dropped unfinished
  outbound::message_file f;
  ASSERT_EQ(f.create(path), 0u);
  ASSERT_EQ(f.write("abc"), 0u);
  ASSERT_EQ(f.finish(), 0u);
  f.discard();
  EXPECT_TRUE(zv::stat_path(path, st));
  EXPECT_EQ(f.size(), 3u);
}

TEST_F(OutboundQueue, ReadersGiveBackWhatTheWritersPut) {
  const std::string eml = dir_ + "r.eml";
  outbound::envelope env{"FROM: <me@test>", {"a@test", "b@test", "c@test"}};
  ASSERT_EQ(outbound::write_side_file(eml, 42, env, true), 0u);
  conf_file side((eml + ".hdr").c_str());
  ASSERT_EQ(side.status, 0);
  std::string s;
  ASSERT_FALSE(ZV_FAILED(outbound::get_message_path(side, s)));
  EXPECT_EQ(s, eml);
  ASSERT_FALSE(ZV_FAILED(outbound::get_sender(side, s)));
  EXPECT_EQ(s, env.from);
  std::vector<std::string> to;
  const char *step = nullptr;
  ASSERT_EQ(outbound::get_recipients(side, to, step), 0u);
  EXPECT_EQ(to, (std::vector<std::string>{"to:<a@test>", "to:<b@test>", "to:<c@test>"}));
  EXPECT_TRUE(outbound::is_report(side));
  EXPECT_FALSE(outbound::is_bcc_copy(side));

  // A shorter list leaves none of the old keys behind.
  ASSERT_EQ(outbound::replace_recipients(side, {"x@test"}), 0u);
  ASSERT_EQ(outbound::get_recipients(side, to, step), 0u);
  EXPECT_EQ(to, std::vector<std::string>{"to:<x@test>"});
  EXPECT_TRUE(ZV_FAILED(side.GetString("addresses", "to1", s)));
  ZMSTACK_Clear(3);

  conf_file copy;
  ASSERT_FALSE(ZV_FAILED(outbound::put_bcc_copy(copy, eml)));
  EXPECT_TRUE(outbound::is_bcc_copy(copy));
  EXPECT_FALSE(outbound::is_report(copy));
  EXPECT_FALSE(outbound::is_submitted(copy));
  ASSERT_FALSE(ZV_FAILED(outbound::put_submitted(copy)));
  EXPECT_TRUE(outbound::is_submitted(copy));
}

TEST_F(OutboundQueue, RecipientCountAboveTheLimitIsRefused) {
  conf_file side;
  ASSERT_FALSE(
      ZV_FAILED(side.PutULONG("addresses", "recipients_total", outbound::kMaxRecipients + 1)));
  std::vector<std::string> to{"stale"};
  const char *step = nullptr;
  EXPECT_EQ(outbound::get_recipients(side, to, step), ZE_STEP_FAILED);
  EXPECT_STREQ(step, "GetULONG");
  EXPECT_TRUE(to.empty());
}

// The local server's side file is written under its final name: a reader takes it only when
// it proves itself whole, and a side file written whole by a rename is read as before.
TEST_F(OutboundQueue, SideFileIsTakenOnlyWhenItProvesItselfWhole) {
  const std::string text = "Subject: w\r\n\r\nbody\r\n";
  outbound::envelope env{"FROM:<alice@test.local>", {"b@x", "c@y"}};
  std::string eml, written;
  ASSERT_EQ(outbound::queue_message(dir_, "host", text, env, eml), 0u);
  const std::string side = eml + ".hdr";
  ASSERT_EQ(zv::read_file(side, written), 0u);
  ASSERT_EQ(outbound::side_text_form(written), outbound::side_form::kChecked);
  EXPECT_TRUE(outbound::side_file_whole(side));

  // Cut at any byte, or changed at any byte after the check line: never whole.
  const size_t body = written.find('\n', written.find("whole=")) + 1;
  for (size_t n = 0; n < written.size(); ++n) {
    EXPECT_EQ(outbound::side_text_form(written.substr(0, n)), outbound::side_form::kNotWhole) << n;
    if (n < body) continue;
    std::string damaged = written;
    damaged[n] = static_cast<char>(damaged[n] ^ 0x04);
    EXPECT_EQ(outbound::side_text_form(damaged), outbound::side_form::kNotWhole) << n;
  }
  ASSERT_EQ(zv::write_file_atomic(side, written.substr(0, written.size() - 3), 0600), 0u);
  EXPECT_FALSE(outbound::side_file_whole(side));

  // A whole side file whose message is shorter than it names (a crash before the message
  // was accepted) is not whole either.
  ASSERT_EQ(zv::write_file_atomic(side, written, 0600), 0u);
  ASSERT_EQ(zv::write_file_atomic(eml, text.substr(0, 5), 0600), 0u);
  EXPECT_FALSE(outbound::side_file_whole(side));
  ASSERT_EQ(zv::write_file_atomic(eml, text, 0600), 0u);
  EXPECT_TRUE(outbound::side_file_whole(side));

  // A change through the side file's calls drops the check, so the saved file is plain and
  // is still taken, as are the side files the other writers put in place whole.
  {
    conf_file cf(side.c_str());
    ASSERT_EQ(cf.status, 0);
    ASSERT_FALSE(ZV_FAILED(outbound::put_send_mark(cf, 1)));
    ASSERT_FALSE(ZV_FAILED(cf.Save()));
  }
  std::string saved;
  ASSERT_EQ(zv::read_file(side, saved), 0u);
  EXPECT_EQ(outbound::side_text_form(saved), outbound::side_form::kPlain) << saved;
  EXPECT_TRUE(outbound::side_file_whole(side));
  conf_file marked(side.c_str());
  uint32_t mark = 0;
  EXPECT_FALSE(ZV_FAILED(marked.GetULONG("Message", "protected", &mark)));
  EXPECT_EQ(mark, 1u);
  std::vector<std::string> to;
  const char *step = nullptr;
  ASSERT_EQ(outbound::get_recipients(marked, to, step), 0u);
  EXPECT_EQ(to.size(), 2u);
  ASSERT_EQ(outbound::write_side_file(dir_ + "report.eml", 3, env, true), 0u);
  ASSERT_EQ(zv::write_file_atomic(dir_ + "report.eml", "abc", 0600), 0u);
  EXPECT_TRUE(outbound::side_file_whole(dir_ + "report.eml.hdr"));
  EXPECT_FALSE(outbound::side_file_whole(dir_ + "missing.eml.hdr"));
}

TEST_F(OutboundQueue, CounterIsUniqueAcrossThreads) {
  std::vector<uint32_t> seen(8 * 1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) seen[t * 1000 + i] = outbound::next_counter();
    });
  for (auto &t : threads) t.join();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace

// A process queueing messages is killed at random moments: every side file the queue's
// readers take is whole (its recipients all there) and names a message file holding the
// whole text; what a kill interrupts is never queued. Likewise when the files are taken from
// spares made ahead (the writers are children of a process that keeps spares in the folder,
// each taking from the pool it was forked with): the spares hold no text, and nothing else is
// left in the folder.
TEST_F(OutboundQueue, WriterKilledAtAnyMomentLeavesOnlyWholePairs) {
  const std::string text = "Subject: k\r\n\r\n" + std::string(20000, 'x') + "\r\n";
  outbound::envelope env{"FROM:<alice@test.local>", {}};
  for (int i = 0; i < 40; ++i) env.to.push_back("r" + std::to_string(i) + "@test.local");
  for (bool spares : {false, true}) {
    SCOPED_TRACE(spares ? "with spares" : "without spares");
    const std::string dir = dir_ + (spares ? "kept/" : "plain/");
    ASSERT_EQ(zv::make_dir(dir), 0u);
    std::srand(7);
    for (int round = 0; round < 12; ++round) {
      if (spares) {  // the pool as the folder holds it now, full for the next child
        zv::forget_spares();
        zv::keep_spares(dir);
        for (int i = 0; i < 400 && zv::spare_count(dir) < zv::kSpareTarget; ++i) ::usleep(5000);
      }
      // The child tells when its first message is queued; the kill comes at a random moment
      // after that (a slow machine, or a sanitizer's build, may take longer than the whole
      // wait for the first one).
      int queued_one[2];
      ASSERT_EQ(::pipe(queued_one), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(queued_one[0]);
        for (;;) {
          std::string eml;
          if (outbound::queue_message(dir, "host", text, env, eml) != 0) ::_exit(3);
          if (queued_one[1] >= 0 && ::write(queued_one[1], "q", 1) == 1) {
            ::close(queued_one[1]);
            queued_one[1] = -1;
          }
        }
      }
      ::close(queued_one[1]);
      struct pollfd first = {queued_one[0], POLLIN, 0};
      EXPECT_EQ(::poll(&first, 1, 60000), 1) << "the child queued nothing in a minute";
      ::close(queued_one[0]);
      ::usleep(static_cast<useconds_t>(std::rand() % 20000));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    zv::forget_spares();
    std::vector<std::string> names;
    ASSERT_EQ(zv::list_dir_sorted(dir, names), 0u);
    size_t queued = 0, not_whole = 0, spare = 0;
    for (const auto &name : names) {
      if (zv::is_spare_name(name)) {
        struct stat st;
        ASSERT_TRUE(zv::stat_path(dir + name, st));
        EXPECT_EQ(st.st_size, 0) << name;
        ++spare;
        continue;
      }
      EXPECT_TRUE(store_text::ends_with(name, ".eml") || store_text::ends_with(name, ".eml.hdr"))
          << name;
      if (!store_text::ends_with(name, ".eml.hdr")) continue;
      if (!outbound::side_file_whole(dir + name)) {  // what the readers skip
        ++not_whole;
        continue;
      }
      ++queued;
      conf_file side((dir + name).c_str());
      ASSERT_GE(side.status, 0) << name;
      std::vector<std::string> to;
      const char *step = "";
      ASSERT_FALSE(ZV_FAILED(outbound::get_recipients(side, to, step))) << name << " " << step;
      EXPECT_EQ(to.size(), env.to.size()) << name;
      std::string eml, stored;
      ASSERT_FALSE(ZV_FAILED(outbound::get_message_path(side, eml))) << name;
      ASSERT_EQ(zv::read_file(eml, stored), 0u) << name;
      EXPECT_EQ(stored, text) << name;
    }
    EXPECT_GT(queued, 0u);
    EXPECT_LE(not_whole, 12u);  // at most the one each kill interrupted
    EXPECT_EQ(spare > 0, spares);
  }
}
