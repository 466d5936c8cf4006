// A submit pass protects its messages on several threads while its own thread sends those
// already protected: the hand-over between them, and a whole pass whose protecting threads
// file failed messages in Drafts while the sending thread files sent ones in Sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backends/sess/protect_ahead.h"
#include "backends/sess/submit_marker.h"
#include "core/shared/conf_file.h"
#include "submit_fixture.h"
#include "support/scratch.h"

namespace {

using namespace submit_fixture;
using smtpsess::protect_ahead;
using smtpsess::protection_batch;

// A flag one thread waits for (at most a few seconds: a hang fails instead of blocking).
class Latch {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(ProtectAhead, ReadyMessagesAreSentWhileOthersAreStillProtected) {
  const std::vector<std::string> names = {"m0", "m1", "m2", "m3", "m4", "m5"};
  Latch first_taken;
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  std::set<std::string> taken;
  {
    protect_ahead ahead(names, 2, [&](const std::string &name, protection_batch &) {
      ++calls;
      // The last message is protected only once the sender has taken an earlier one.
      if (name == "m5") overlapped.store(first_taken.wait());
      return name != "m1";  // m1 stays queued (its protection failed)
    });
    std::string name;
    while (ahead.next(name)) {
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
    protect_ahead ahead(names, 1, [&](const std::string &name, protection_batch &) {
      ++calls;
      if (name != "m0") {  // still protecting m1 when the pass stops
        second_started.open();
        stopped.wait();
      }
      return true;
    });
    std::string name;
    ASSERT_TRUE(ahead.next(name));
    taken.push_back(name);
    ASSERT_TRUE(second_started.wait());
    ahead.stop();
    stopped.open();
    while (ahead.next(name)) taken.push_back(name);
  }
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(taken, (std::vector<std::string>{"m0", "m1"}));
}

TEST(ProtectAhead, NoMessagesNoThreads) {
  int calls = 0;
  protect_ahead ahead({}, 4,
                      [&](const std::string &, protection_batch &) { return ++calls, true; });
  std::string name;
  EXPECT_FALSE(ahead.next(name));
  EXPECT_EQ(calls, 0);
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
