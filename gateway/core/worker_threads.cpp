/*
 * Runs three loops on threads of their own until ZSOCK_GetStop reports a stop. Other threads hand
 * them work through a folder deque, a submit flag and a replaceable callback, each under its own
 * mutex; the first two wake their loop through a condition variable, while the third loop polls.
 * Each loop flushes its error stacks at the head of a pass and once more on leaving.
 */
#include "worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "crash_dump.h"
#include "jlog/jlog.h"
#include "process_globals.h"
#include "session.h"
#include "text_case.h"
#include "zcom.h"
#include "zcom_sock.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

constexpr int kFetchWaitRounds = 61;
constexpr int kSubmitWaitRounds = 15;

std::mutex g_synclist_mutex;
std::condition_variable g_synclist_cv;
std::deque<std::string> g_synclist;
std::string g_lastsync;  // fetch thread only

// The _any form is needed because g_cs_submit is a recursive mutex, which std::condition_variable
// cannot wait on.
std::condition_variable_any g_submit_cv;
int g_submit_requested = 0;  // under g_cs_submit

std::mutex g_showres_mutex;
ShowResPass g_showres_pass;

bool stopping() { return ZSOCK_GetStop() != 0; }

// The front of the sync list (left in place), or the last folder when the list is empty.
bool next_folder(std::string &folder) {
  std::lock_guard<std::mutex> lock(g_synclist_mutex);
  if (!g_synclist.empty()) {
    folder = g_synclist.front();
    return true;
  }
  folder = g_lastsync;
  return false;
}

// Returns once a folder is queued, a stop is seen or 61 rounds of at most a second have passed.
// The stop flag is tested between rounds, so the short rounds bound how long a stop goes
// unnoticed.
void wait_for_folder() {
  std::unique_lock<std::mutex> lock(g_synclist_mutex);
  for (int i = 0; i < kFetchWaitRounds && g_synclist.empty() && !stopping(); ++i)
    g_synclist_cv.wait_for(lock, 1s, [] { return !g_synclist.empty(); });
}

void fetch_loop() {
  ZMSTACK_Clear(3);
  while (!stopping()) {
    FlushErrorStacks();
    wait_for_folder();
    if (stopping()) break;
    std::string folder;
    const bool queued = next_folder(folder);
    // The list is empty and no folder was synchronised before, so there is nothing to repeat.
    if (folder.empty()) continue;
    if (g_pSess == nullptr) {
      ZSOCK_SetStop();
      break;
    }
    if (ZV_FAILED(static_cast<uint32_t>(g_pSess->SyncFolder(folder.c_str())))) {
      jlvl(1, "Couldn't syncronize: %s", folder.c_str());
      ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_STEP_FAILED, "g_pSess->SyncFolder", "DRQ_Fetch");
      FlushErrorStacks();
    }
    // Set after a failure too: when the next wait runs out with an empty list, this folder is
    // synchronised again.
    g_lastsync = folder;
    if (queued) {
      std::lock_guard<std::mutex> lock(g_synclist_mutex);
      // Removed after the sync, so AddToSynclist drops a request for the same folder made
      // meanwhile. Additions go to the back and only this thread pops, so the front is still the
      // folder just handled.
      if (!g_synclist.empty()) g_synclist.pop_front();
    }
  }
  FlushErrorStacks();
}

// Ends early on a request, otherwise after about 15 seconds, so Submit also runs periodically
// unasked. The wait releases one level of the recursive mutex, so the caller must not hold it
// already.
void wait_for_submit_request() {
  std::unique_lock<std::recursive_mutex> lock(g_cs_submit);
  for (int i = 0; i < kSubmitWaitRounds && !stopping(); ++i) {
    if (g_submit_requested != 0) break;
    g_submit_cv.wait_for(lock, 1s, [] { return g_submit_requested != 0; });
  }
  // Cleared before Submit runs: a request raised during the submit stays set and starts another
  // pass without a wait.
  g_submit_requested = 0;
}

void submit_loop() {
  ZMSTACK_Clear(3);
  while (!stopping()) {
    FlushErrorStacks();
    wait_for_submit_request();
    if (stopping()) break;
    if (g_pSess == nullptr) continue;
    const uint32_t rc = static_cast<uint32_t>(g_pSess->Submit());
    if (ZV_FAILED(rc)) {
      jlvl(1, "Submit error: 0x%X", rc);
      ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "g_pSess->Submit", "DRQ_Submit");
      FlushErrorStacks();
    }
  }
  FlushErrorStacks();
}

bool showres_pass() {
  ShowResPass pass;
  {
    std::lock_guard<std::mutex> lock(g_showres_mutex);
    // Copied under the lock and called outside it, so a long pass does not hold up SetShowResPass.
    // A replaced pass may therefore still be running.
    pass = g_showres_pass;
  }
  return pass ? pass() : false;
}

void showres_loop() {
  ZMSTACK_Clear(3);
  while (!stopping()) {
    FlushErrorStacks();
    // Sleeps only when the pass did nothing, so several waiting items are handled without pauses
    // between them.
    if (!showres_pass()) std::this_thread::sleep_for(1s);
  }
  FlushErrorStacks();
}

// The new thread reads where through the captured pointer, so it must outlive the thread; the
// callers pass literals. The handle must not be joinable on entry, since assigning over a running
// thread ends the process.
uint32_t start_thread(std::thread &handle, const char *where, const char *starter,
                      void (*body)()) {
  try {
    handle = std::thread([where, body] { RunGuarded(where, body); });
    return 0;
  } catch (const std::system_error &) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_STEP_FAILED, "_beginthread", starter);
    return ZE_STEP_FAILED;
  }
}

}  // namespace

void FlushErrorStacks() {
  char *text = nullptr;
  ZMSTACK_Out(3, &text);
  if (text != nullptr) {
    jlvl(1, "%s", text);
    ZMEM_free(text);
  }
}

uint32_t DRQ_StartFetch(std::thread &handle) {
  return start_thread(handle, "DRQ_Fetch", "DRQ_StartFetch", fetch_loop);
}

uint32_t DRQ_StartSubmit(std::thread &handle) {
  return start_thread(handle, "DRQ_Submit", "DRQ_StartSubmit", submit_loop);
}

uint32_t DRQ_StartShowRes(std::thread &handle) {
  return start_thread(handle, "DRQ_ShowRes", "DRQ_StartShowRes", showres_loop);
}

void AddToSynclist(const std::string &folder) {
  {
    std::lock_guard<std::mutex> lock(g_synclist_mutex);
    for (const auto &queued : g_synclist)
      if (equal_nocase_1251(queued, folder)) return;
    g_synclist.push_back(folder);
  }
  g_synclist_cv.notify_all();
}

size_t SynclistSize() {
  std::lock_guard<std::mutex> lock(g_synclist_mutex);
  return g_synclist.size();
}

void RequestSubmit() {
  {
    std::lock_guard<std::recursive_mutex> lock(g_cs_submit);
    g_submit_requested = 1;
  }
  g_submit_cv.notify_all();
}

int TakeSubmitRequest() {
  std::lock_guard<std::recursive_mutex> lock(g_cs_submit);
  const int requested = g_submit_requested;
  g_submit_requested = 0;
  return requested;
}

void SetShowResPass(ShowResPass pass) {
  std::lock_guard<std::mutex> lock(g_showres_mutex);
  g_showres_pass = std::move(pass);
}

}  // namespace gw
