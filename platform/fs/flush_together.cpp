#include "flush_together.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zv {
namespace {

constexpr int kCrewSize = 2;

// Set in every child this process forks, from the moment of the fork: such a child starts no
// crew, whether or not this process had started one (threads started in a child of a process
// with threads may find locks that a thread of the parent held at the fork held for ever).
std::atomic<bool> g_forked_child{false};
const int g_fork_watch = ::pthread_atfork(nullptr, nullptr, [] { g_forked_child = true; });

// One call's steps: how many have not ended yet, and their results.
struct batch {
  const std::vector<std::function<uint32_t()>> *steps;
  std::vector<uint32_t> *results;
  size_t open;
  std::condition_variable ended;
};

struct task {
  batch *owner;
  size_t index;
};

class crew {
 public:
  // The crew of this process, or null where it has no threads (none could be started, or this
  // is a forked child).
  static crew *of_process() {
    if (g_forked_child.load(std::memory_order_relaxed)) return nullptr;
    static crew *const made = start();
    return made && made->pid_ == ::getpid() ? made : nullptr;
  }

  void run(batch &b) {
    std::unique_lock<std::mutex> hold(lock_);
    for (size_t i = 1; i < b.steps->size(); ++i) tasks_.push_back({&b, i});
    wake_.notify_all();
    hold.unlock();
    run_step(b, 0);
    hold.lock();
    // Steps of this batch that no crew thread has taken yet are run here.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->owner != &b) {
        ++it;
        continue;
      }
      const size_t index = it->index;
      it = tasks_.erase(it);
      hold.unlock();
      run_step(b, index);
      hold.lock();
      it = tasks_.begin();
    }
    b.ended.wait(hold, [&] { return b.open == 0; });
  }

 private:
  static crew *start() {
    auto *c = new crew;  // kept to the end of the process: its threads wait on it
    int made = 0;
    try {
      for (; made < kCrewSize; ++made) std::thread([c] { c->serve(); }).detach();
    } catch (const std::system_error &) {
      if (made == 0) {
        delete c;
        return nullptr;
      }
    }
    return c;
  }

  crew() : pid_(::getpid()) {}

  void serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return !tasks_.empty(); });
      const task t = tasks_.front();
      tasks_.pop_front();
      hold.unlock();
      run_step(*t.owner, t.index);
      hold.lock();
    }
  }

  // Runs one step; the batch's count falls under the lock.
  void run_step(batch &b, size_t index) {
    const uint32_t rc = (*b.steps)[index]();
    std::lock_guard<std::mutex> hold(lock_);
    (*b.results)[index] = rc;
    if (--b.open == 0) b.ended.notify_all();
  }

  const pid_t pid_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<task> tasks_;
};

}  // namespace

void run_together(const std::vector<std::function<uint32_t()>> &steps,
                  std::vector<uint32_t> &results) {
  results.assign(steps.size(), 0);
  if (steps.empty()) return;
  crew *c = steps.size() > 1 ? crew::of_process() : nullptr;
  if (!c) {
    for (size_t i = 0; i < steps.size(); ++i) results[i] = steps[i]();
    return;
  }
  batch b{&steps, &results, steps.size(), {}};
  c->run(b);
}

}  // namespace zv
