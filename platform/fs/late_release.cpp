#include "late_release.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "spare_files.h"

namespace zv {
namespace {

// Set in every child this process forks, from the moment of the fork, whether or not the
// releaser had been made before it (its own fork handlers exist only once it is): such a
// child starts no release thread.
std::atomic<bool> g_forked_child{false};
const int g_fork_watch = ::pthread_atfork(nullptr, nullptr, [] { g_forked_child = true; });

// The jobs waiting and the thread that runs them. Made once and never destroyed: the thread
// may still be running a job when the process ends, which the process's end finishes anyway.
class releaser {
 public:
  releaser() {
    // Jobs give spares back to their pools: the spares' fork handlers must be registered
    // first, so that ours (run in the reverse order of registration) lets the thread finish
    // its jobs before the pools' locks are taken for the fork.
    (void)spare_count(std::string());
    ::pthread_atfork(&releaser::before_fork, &releaser::after_fork, &releaser::in_child);
  }

  void add(std::function<void()> &job);
  std::size_t waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<std::size_t>(given_ - done_);
  }
  void finish();

 private:
  void run();
  // With lock_ held: whether the job is to be run by the thread (started when needed).
  bool thread_takes();
  static void before_fork();
  static void after_fork();
  static void in_child();

  std::mutex lock_;
  std::condition_variable wake_;            // the thread: a job, or the end
  std::condition_variable ended_;           // finish(): jobs done
  std::deque<std::function<void()>> jobs_;  // under lock_
  std::thread thread_;                      // under lock_
  uint64_t given_ = 0, done_ = 0;           // under lock_: jobs given and finished
  bool stopping_ = false;                   // under lock_: the thread ends once idle
  bool forking_ = false;                    // under lock_: a fork is being made
  bool no_thread_ = false;                  // under lock_: a forked child, or none can start
};

releaser &the_releaser() {
  static releaser *r = new releaser;
  return *r;
}

bool releaser::thread_takes() {
  if (no_thread_ || forking_ || g_forked_child.load(std::memory_order_relaxed) ||
      jobs_.size() >= kReleaseMost)
    return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&releaser::run, this);
    } catch (const std::system_error &) {
      no_thread_ = true;
      return false;
    }
  }
  return true;
}

void releaser::add(std::function<void()> &job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++given_;
    if (thread_takes()) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  job();
  std::lock_guard<std::mutex> hold(lock_);
  ++done_;
  ended_.notify_all();
}

void releaser::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  const uint64_t target = given_;
  ended_.wait(hold, [&] { return done_ >= target; });
}

void releaser::run() {
  ::pthread_setname_np(::pthread_self(), "zv-release");
  std::deque<std::function<void()>> taken;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) return;  // stopping, and nothing left
    taken.swap(jobs_);
    hold.unlock();
    for (auto &job : taken) job();
    const uint64_t ran = taken.size();
    taken.clear();
    hold.lock();
    done_ += ran;
    ended_.notify_all();
  }
}

// The thread runs what it was given and ends; the lock is then held across the fork, so the
// child finds the state whole.
void releaser::before_fork() {
  releaser &r = the_releaser();
  std::thread ending;
  {
    std::lock_guard<std::mutex> hold(r.lock_);
    r.forking_ = true;  // jobs given meanwhile run on their callers' threads
    r.stopping_ = true;
    r.wake_.notify_all();
    ending = std::move(r.thread_);
  }
  if (ending.joinable()) ending.join();
  r.lock_.lock();
  r.stopping_ = false;
}

void releaser::after_fork() {
  releaser &r = the_releaser();
  r.forking_ = false;
  r.lock_.unlock();
}

void releaser::in_child() {
  releaser &r = the_releaser();
  new (&r.lock_) std::mutex;
  new (&r.wake_) std::condition_variable;
  new (&r.ended_) std::condition_variable;
  r.forking_ = false;
  r.no_thread_ = true;
}

}  // namespace

int hold_replaced(const char *fs_path) { return ::open(fs_path, O_PATH | O_NOFOLLOW | O_CLOEXEC); }

void release_later(int fd) {
  if (fd >= 0) run_later([fd] { ::close(fd); });
}

void run_later(std::function<void()> job) { the_releaser().add(job); }

std::size_t releases_waiting() { return the_releaser().waiting(); }

void finish_releases() { the_releaser().finish(); }

}  // namespace zv
