// A flag threads of a test wait for: wait() gives up after ten seconds, so that a hang fails
// the test instead of blocking it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

class Latch {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // True when the latch was opened within the ten seconds.
  bool wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};
