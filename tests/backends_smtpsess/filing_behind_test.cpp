// The filing thread of a submit pass: a filing runs while the sending thread goes on, never
// more than one is in hand, and none is lost when the pass ends.
#include "backends/sess/filing_behind.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "latch.h"
#include "threadless_child.h"

namespace {

using smtpsess::filing_behind;

TEST(FilingBehind, SenderGoesOnWhileOneFilingRunsAndWaitsBeforeTheNext) {
  const std::thread::id sender = std::this_thread::get_id();
  Latch first_may_end;
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> on_sender{false};
  std::vector<std::string> order;  // written by the filing thread, read after wait()
  filing_behind behind;
  auto filing = [&](const std::string &name, Latch *gate) {
    return [&, name, gate] {
      on_sender = on_sender || std::this_thread::get_id() == sender;
      ++started;
      if (gate != nullptr) {
        EXPECT_TRUE(gate->wait());
      }
      order.push_back(name);
      ++finished;
    };
  };
  behind.hand(filing("m0", &first_may_end));
  // hand() returned while m0's filing is held: the sender is free for its next message.
  EXPECT_EQ(finished.load(), 0);
  std::thread opener([&] {
    // The second hand() below must wait for m0: it is let go only from here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(started.load(), 1) << "a second filing started while the first was in hand";
    first_may_end.open();
  });
  behind.hand(filing("m1", nullptr));
  EXPECT_GE(finished.load(), 1);  // m0 was over before m1 was taken
  behind.wait();
  EXPECT_EQ(finished.load(), 2);
  opener.join();
  EXPECT_EQ(order, (std::vector<std::string>{"m0", "m1"}));
  EXPECT_FALSE(on_sender.load());
}

TEST(FilingBehind, EndOfThePassRunsTheFilingInHand) {
  Latch may_end;
  std::atomic<bool> filed{false};
  std::thread opener;
  {
    filing_behind behind;
    behind.hand([&] {
      EXPECT_TRUE(may_end.wait());
      filed = true;
    });
    opener = std::thread([&] { may_end.open(); });
  }
  EXPECT_TRUE(filed.load());
  opener.join();
  filing_behind idle;  // never handed anything: no thread to end
  idle.wait();
}

// A filing that throws on the filing thread does not end the process there: the sending
// thread gets the exception at its next wait (where it would have got it filing itself), once,
// and the filings after it run.
TEST(FilingBehind, FilingThatThrowsReachesTheSendingThreadOnce) {
  filing_behind behind;
  std::atomic<int> later{0};
  behind.hand([] { throw std::runtime_error("disk gone"); });
  try {
    behind.hand([&] { ++later; });
    ADD_FAILURE() << "the failed filing was not rethrown";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
  behind.hand([&] { ++later; });
  EXPECT_NO_THROW(behind.wait());
  EXPECT_EQ(later.load(), 1);  // the filing handed while the exception was thrown never ran
}

// Where the system gives the process no more threads, the sending thread files itself. Run in
// a child process that may not start threads (as "nobody" when root, whom the limit spares).
TEST(FilingBehind, NoThreadToBeHadFilesOnTheSendingThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    become_threadless();
    const std::thread::id sender = std::this_thread::get_id();
    std::vector<bool> here;
    try {
      filing_behind behind;
      for (int i = 0; i < 2; ++i)
        behind.hand([&] { here.push_back(std::this_thread::get_id() == sender); });
      behind.wait();
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(here == std::vector<bool>{true, true} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no thread limit here";
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: an exception left the pass; 1: a filing was lost "
                                       "or ran elsewhere";
}

}  // namespace
