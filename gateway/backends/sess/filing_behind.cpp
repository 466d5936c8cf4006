#include "backends/sess/filing_behind.h"

#include <exception>
#include <system_error>
#include <utility>

#include "jlog/jlog.h"

namespace smtpsess {

filing_behind::~filing_behind() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();  // the thread runs what is waiting before it ends
}

void filing_behind::hand(job work) {
  wait();
  if (!started_) {
    try {
      thread_ = std::thread([this] { run(); });
      started_ = true;
    } catch (const std::system_error &) {
      jlvl(1, "No filing thread; the sending thread files");
      work();
      return;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_ = std::move(work);
  }
  changed_.notify_all();
}

void filing_behind::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !waiting_ && !running_; });
  std::exception_ptr failed = std::exchange(failed_, nullptr);
  hold.unlock();
  // A filing that threw ends the sending as it did when the sending thread filed itself.
  if (failed) std::rethrow_exception(failed);
}

void filing_behind::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return waiting_ || ending_; });
    if (!waiting_) return;  // ending, nothing left
    job work = std::move(waiting_);
    waiting_ = nullptr;
    running_ = true;
    hold.unlock();
    std::exception_ptr failed;
    try {
      work();
    } catch (...) {
      failed = std::current_exception();
    }
    hold.lock();
    if (failed && !failed_) failed_ = failed;
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace smtpsess
