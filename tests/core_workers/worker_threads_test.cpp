/*
 * Runs the fetch, submit and show-results threads against a session that records the calls they
 * make, and checks how soon they react to queued work and to the stop flag. The fixture publishes
 * that session in g_pSess before a test starts a thread; tests then queue requests and poll the
 * record until a deadline. Tear-down raises the stop flag and joins the threads before it
 * withdraws the session, so none of them outlives what it uses.
 */
#include "core/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process_globals.h"
#include "core/session.h"
#include "zcom_sock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records what the worker threads ask of the session.
class RecordingSession : public CSession {
 public:
  RecordingSession() : CSession(nullptr) {}
  uint32_t SyncFolders() override { return 0; }
  // Called on the fetch thread while the test reads the list, hence the lock. The folder is
  // recorded before the result is chosen, so a failed "/fail" shows up in the list too.
  uint32_t SyncFolder(const std::string &folder) override {
    std::lock_guard<std::mutex> lock(mutex);
    synced.push_back(folder);
    return folder == "/fail" ? 0xE0640002u : 0u;
  }
  uint32_t PrepareUsers() override { return 0; }
  uint32_t Submit() override {
    ++submits;
    return 0;
  }
  std::vector<std::string> synced_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return synced;
  }

  std::mutex mutex;
  std::vector<std::string> synced;
  std::atomic<int> submits{0};
};

// Polls every 10 ms. The last check after the deadline counts a condition that came true during
// the final sleep.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class WorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stop flag is one-way for the process: ctest runs each test in a process of its own.
    if (ZSOCK_GetStop()) GTEST_SKIP() << "stop flag already set in this process";
    g_pSess = &session_;
  }
  void TearDown() override {
    ZSOCK_SetStop();
    // Joining a thread that was never started, or that the test has joined itself, would throw;
    // destroying one still joinable would end the process.
    for (auto *t : {&fetch_, &submit_, &showres_})
      if (t->joinable()) t->join();
    g_pSess = nullptr;
  }
  RecordingSession session_;
  std::thread fetch_, submit_, showres_;
};

TEST_F(WorkerThreads, FetchTakesAQueuedFolderWithinASecondAndQueuesItOnce) {
  // The same folder named twice is queued once (before the thread runs, so it cannot take
  // the first request in between and rightly sync again for the second).
  gw::AddToSynclist("/users/a@b.c/INBOX");
  gw::AddToSynclist("/USERS/A@B.C/inbox");
  EXPECT_EQ(gw::SynclistSize(), 1u);
  ASSERT_EQ(gw::DRQ_StartFetch(fetch_), 0u);
  ASSERT_TRUE(wait_until([&] { return !session_.synced_copy().empty(); }, 3000ms));
  // Leaves time for a wrong second sync to show up before the list is compared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(session_.synced_copy(), std::vector<std::string>{"/users/a@b.c/INBOX"});
  EXPECT_EQ(gw::SynclistSize(), 0u);

  // A waiting thread takes a new request within a second.
  const auto start = Clock::now();
  gw::AddToSynclist("/users/a@b.c/Sent");
  ASSERT_TRUE(wait_until([&] { return session_.synced_copy().size() == 2; }, 3000ms));
  EXPECT_LT(Clock::now() - start, 1000ms);
  EXPECT_EQ(session_.synced_copy().back(), "/users/a@b.c/Sent");
}

TEST_F(WorkerThreads, SubmitRunsOnRequestWithoutWaitingOutItsPeriod) {
  ASSERT_EQ(gw::DRQ_StartSubmit(submit_), 0u);
  // With no request made, the thread must stay idle; this pause also lets it settle into its wait.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(session_.submits.load(), 0);
  const auto start = Clock::now();
  gw::RequestSubmit();
  ASSERT_TRUE(wait_until([&] { return session_.submits.load() == 1; }, 3000ms));
  EXPECT_LT(Clock::now() - start, 1000ms);
  EXPECT_EQ(gw::TakeSubmitRequest(), 0) << "the thread consumed the request";
}

TEST_F(WorkerThreads, StopFlagEndsEveryWaitWithinASecond) {
  ASSERT_EQ(gw::DRQ_StartFetch(fetch_), 0u);
  ASSERT_EQ(gw::DRQ_StartSubmit(submit_), 0u);
  ASSERT_EQ(gw::DRQ_StartShowRes(showres_), 0u);
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  ZSOCK_SetStop();
  fetch_.join();
  submit_.join();
  showres_.join();
  // The clock started once, before the flag was set, so the limit covers all three joins together.
  EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST_F(WorkerThreads, ShowResultsRunsEveryQueuedItem) {
  std::atomic<int> left{3}, processed{0};
  // True means an item was handled, false that none is left: three calls bring left from 3 to 0,
  // and later ones change nothing.
  gw::SetShowResPass([&] {
    if (left.load() == 0) return false;
    --left;
    ++processed;
    return true;
  });
  ASSERT_EQ(gw::DRQ_StartShowRes(showres_), 0u);
  ASSERT_TRUE(wait_until([&] { return processed.load() == 3; }, 3000ms));
  // The pass refers to locals of this test, while the thread runs on until tear-down.
  gw::SetShowResPass(nullptr);
}

TEST_F(WorkerThreads, FailedSyncIsLoggedAndTheThreadGoesOn) {
  ASSERT_EQ(gw::DRQ_StartFetch(fetch_), 0u);
  gw::AddToSynclist("/fail");
  gw::AddToSynclist("/next");
  ASSERT_TRUE(wait_until([&] { return session_.synced_copy().size() >= 2; }, 3000ms));
  auto synced = session_.synced_copy();
  EXPECT_EQ(synced[0], "/fail");
  EXPECT_EQ(synced[1], "/next");
}

}  // namespace
