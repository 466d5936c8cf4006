// A submit pass protects its messages on several threads while its own thread sends those
// already protected: the hand-over between them, and a whole pass whose protecting threads
// file failed messages in Drafts while the sending thread files sent ones in Sent.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backends/sess/protect_ahead.h"
#include "backends/sess/submit_marker.h"
#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "latch.h"
#include "submit_fixture.h"
#include "support/scratch.h"
#include "threadless_child.h"

namespace {

using namespace submit_fixture;
using smtpsess::handed_text;
using smtpsess::protect_ahead;
using smtpsess::protection_batch;

TEST(ProtectAhead, ReadyMessagesAreSentWhileOthersAreStillProtected) {
  const std::vector<std::string> names = {"m0", "m1", "m2", "m3", "m4", "m5"};
  Latch first_taken;
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  std::set<std::string> taken;
  {
    protect_ahead ahead(names, 2, [&](const std::string &name, protection_batch &, handed_text &) {
      ++calls;
      // The last message is protected only once the sender has taken an earlier one.
      if (name == "m5") overlapped.store(first_taken.wait());
      return name != "m1";  // m1 stays queued (its protection failed)
    });
    std::string name;
    handed_text handed;
    while (ahead.next(name, handed)) {
      EXPECT_TRUE(taken.insert(name).second) << name << " handed out twice";
      first_taken.open();
    }
  }
  EXPECT_TRUE(overlapped.load());
  EXPECT_EQ(calls.load(), 6);
  EXPECT_EQ(taken, (std::set<std::string>{"m0", "m2", "m3", "m4", "m5"}));
}

TEST(ProtectAhead, StopLeavesTheRestForTheNextPass) {
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("m" + std::to_string(i));
  Latch second_started, stopped;
  std::atomic<int> calls{0};
  std::vector<std::string> taken;
  {
    protect_ahead ahead(names, 1, [&](const std::string &name, protection_batch &, handed_text &) {
      ++calls;
      if (name != "m0") {  // still protecting m1 when the pass stops
        second_started.open();
        stopped.wait();
      }
      return true;
    });
    std::string name;
    handed_text handed;
    ASSERT_TRUE(ahead.next(name, handed));
    taken.push_back(name);
    ASSERT_TRUE(second_started.wait());
    ahead.stop();
    stopped.open();
    while (ahead.next(name, handed)) taken.push_back(name);
  }
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(taken, (std::vector<std::string>{"m0", "m1"}));
}

// Where the system gives the process no more threads (a thread or task limit), the pass
// protects its messages on its own thread instead of ending the program. Run in a child
// process that may not start threads: as an ordinary user with a process limit of 0 (root
// ignores that limit, so the child first becomes "nobody").
TEST(ProtectAhead, NoThreadToBeHadProtectsOnTheCallingThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    become_threadless();
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    std::vector<std::string> taken;
    try {
      protect_ahead ahead({"m0", "m1", "m2"}, 4,
                          [&](const std::string &name, protection_batch &, handed_text &) {
                            elsewhere |= std::this_thread::get_id() != caller;
                            return name != "m1";
                          });
      std::string name;
      handed_text handed;
      while (ahead.next(name, handed)) taken.push_back(name);
    } catch (...) {
      ::_exit(4);  // the pass would have ended with the exception
    }
    const bool ok = !elsewhere && taken == std::vector<std::string>{"m0", "m2"};
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no thread limit here";
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: an exception left the pass; 1: not every sendable "
                                       "message was handed out, or one was protected elsewhere";
}

TEST(ProtectAhead, NoMessagesNoThreads) {
  int calls = 0;
  protect_ahead ahead(
      {}, 4, [&](const std::string &, protection_batch &, handed_text &) { return ++calls, true; });
  std::string name;
  handed_text handed;
  EXPECT_FALSE(ahead.next(name, handed));
  EXPECT_EQ(calls, 0);
}

// Each message goes to the sender with the text its protecting thread made durable, and only
// when its batch's commit put that text in place as the queued message: a commit that fails
// (here its staged text is gone before the commit) hands the name alone, so the sender reads
// the queued file as it is.
TEST(ProtectAhead, TextIsHandedOverOnlyWhereItsCommitPutItInPlace) {
  zvtest::ScratchDir dir;
  const std::vector<std::string> names = {"m0", "m1", "m2", "m3"};
  std::map<std::string, std::pair<std::string, std::string>> got;
  {
    protect_ahead ahead(names, 2,
                        [&](const std::string &name, protection_batch &batch, handed_text &handed) {
                          const std::string eml = dir.path() + "/" + name + ".eml";
                          if (zv::create_new_file(eml, "plain " + name) != 0) return false;
                          handed.text = "protected " + name;
                          handed.digest = "digest of " + name;
                          if (batch.stage_text(eml, handed.text) != 0) return false;
                          if (name == "m2")
                            zv::remove_file(eml + ".protected");  // the commit cannot rename it
                          return true;
                        });
    std::string name;
    handed_text handed;
    while (ahead.next(name, handed)) got[name] = {handed.text, handed.digest};
  }
  ASSERT_EQ(got.size(), names.size());
  for (const std::string &name : names) {
    std::string on_disk;
    ASSERT_EQ(zv::read_file(dir.path() + "/" + name + ".eml", on_disk), 0u) << name;
    if (name == "m2") {
      EXPECT_EQ(on_disk, "plain m2");
      EXPECT_EQ(got[name], (std::pair<std::string, std::string>{})) << "handed over uncommitted";
      continue;
    }
    EXPECT_EQ(on_disk, "protected " + name);
    EXPECT_EQ(got[name].first, on_disk) << name;
    EXPECT_EQ(got[name].second, "digest of " + name) << name;
  }
}

// Protected texts wait for the sender up to a budget of bytes in all: a message protected
// while the budget is spent goes by its name alone (the sender then reads its queued file),
// so a long queue of large messages protected ahead of the sender is never held in memory
// whole; a text the sender takes gives its room back.
TEST(ProtectAhead, TextsWaitingForTheSenderStayWithinTheirBudget) {
  const std::vector<std::string> names = {"m0", "m1", "m2", "m3", "m4"};
  Latch m3_started, m3_may_go;
  std::vector<std::pair<std::string, size_t>> got;
  {
    protect_ahead ahead(
        names, 1,
        [&](const std::string &name, protection_batch &, handed_text &handed) {
          if (name == "m3") {  // m0..m2 wait for the sender meanwhile
            m3_started.open();
            EXPECT_TRUE(m3_may_go.wait());
          }
          handed.text.assign(1000, 'x');
          handed.digest = "digest of " + name;
          return true;
        },
        2500);
    ASSERT_TRUE(m3_started.wait());
    std::string name;
    handed_text handed;
    while (ahead.next(name, handed)) {
      got.emplace_back(name, handed.text.size());
      EXPECT_EQ(handed.text.empty(), handed.digest.empty()) << name;
      if (got.size() == 3) m3_may_go.open();
    }
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, size_t>>{
                     {"m0", 1000}, {"m1", 1000}, {"m2", 0}, {"m3", 1000}, {"m4", 1000}}));
}

// A commit puts every staged text in place once the texts, the marks and their folder are
// flushed; a marked side file that its owner removed meanwhile (a message moved to Drafts)
// has nothing left to flush and does not hold back the others.
TEST(ProtectionBatch, CommitPutsTextsInPlacePassingOverMarksRemovedMeanwhile) {
  for (const bool removed : {false, true}) {
    zvtest::ScratchDir dir;
    protection_batch batch;
    std::vector<std::string> emls;
    for (int i = 0; i < 3; ++i) {
      const std::string eml = dir.path() + "/m" + std::to_string(i) + ".eml";
      ASSERT_EQ(zv::create_new_file(eml, "plain"), 0u);
      ASSERT_EQ(zv::create_new_file(eml + ".hdr", "[Message]\nprotected=1\n"), 0u);
      batch.marked(eml + ".hdr");
      ASSERT_EQ(batch.stage_text(eml, "protected " + std::to_string(i)), 0u);
      emls.push_back(eml);
    }
    if (removed) {
      ASSERT_EQ(zv::remove_file(emls[1] + ".hdr"), 0u);
    }
    EXPECT_EQ(batch.commit(), 0u) << removed;
    for (int i = 0; i < 3; ++i) {
      std::string text;
      ASSERT_EQ(zv::read_file(emls[static_cast<size_t>(i)], text), 0u);
      EXPECT_EQ(text, "protected " + std::to_string(i)) << removed;
      struct stat st;
      EXPECT_FALSE(zv::stat_path(emls[static_cast<size_t>(i)] + ".protected", st)) << removed;
    }
    EXPECT_EQ(batch.commit(), 0u) << "a second commit has nothing to do";
  }
}

// Protection configured, no crypto context: a message marked protected for its very text is
// sent as it is and filed in Sent by the sending thread; an unmarked one fails protection
// and is filed in Drafts by a protecting thread, at the same time.
class ThreadedPassSubmission : public Submission {
  uint32_t output_flags() const override { return 9; }
  std::string init_extra() const override { return "submit_threads=4\n"; }
};

TEST_F(ThreadedPassSubmission, SentAndFailedMessagesAreEachFiledOnce) {
  constexpr int kMessages = 12;
  std::set<std::string> marked_bodies;
  for (int i = 0; i < kMessages; ++i) {
    const std::string side = queue({"bob@test.local"});
    if (i % 2 != 0) continue;
    conf_file cf(side.c_str());
    ASSERT_EQ(smtpsess::mark_protected(cf, body), 0u);
    marked_bodies.insert(body);
  }
  EXPECT_EQ(sess->Submit(), 0u);

  std::set<std::string> received;
  for (const std::string &n : emls(sink)) received.insert(zvtest::slurp(sink + "/" + n));
  EXPECT_EQ(received, marked_bodies);
  EXPECT_EQ(emls(sink).size(), size_t(kMessages / 2));
  EXPECT_EQ(emls(folder("Sent")).size(), size_t(kMessages / 2));
  EXPECT_EQ(emls(folder("Drafts")).size(), size_t(kMessages / 2));
  EXPECT_TRUE(names_in(cfg->out_folder).empty());  // nothing queued, staged or parked
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(emls(sink).size(), size_t(kMessages / 2));  // nothing sent twice
}

}  // namespace
