#include "backends/sess/protect_ahead.h"

#include <algorithm>
#include <system_error>

#include "jlog/jlog.h"
#include "zcom.h"

namespace smtpsess {

protect_ahead::protect_ahead(std::vector<std::string> names, unsigned threads, protect_fn protect,
                             std::size_t handed_most)
    : names_(std::move(names)), protect_(std::move(protect)), handed_most_(handed_most) {
  if (names_.empty()) return;
  const unsigned count = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, names_.size()));
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++running_;  // before the thread exists, so that next() cannot miss it
    }
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error &) {
      // The system gives no more threads: those started do the work, or else next() does.
      {
        std::lock_guard<std::mutex> hold(lock_);
        --running_;
      }
      jlvl(1, "Protecting threads: %u of %u started", i, count);
      break;
    }
  }
}

protect_ahead::~protect_ahead() {
  stop();
  for (std::thread &t : threads_) t.join();
}

bool protect_ahead::take(protection_batch &batch, std::string &name, handed_text &handed) {
  for (;;) {
    if (stopped_.load() || ZSOCK_GetStop()) return false;  // the rest waits for the next pass
    const std::size_t i = next_index_.fetch_add(1);
    if (i >= names_.size()) return false;
    handed.clear();
    const bool sendable = protect_(names_[i], batch, handed);
    // A failed commit replaced nothing: the queued text no longer matches its mark and is
    // protected again when it is sent (so nothing is handed over in memory).
    if (const uint32_t committed = batch.commit(); ZV_FAILED(committed)) {
      jlvl(1, "Protected text not flushed: 0x%X; it is protected again", committed);
      handed.clear();
    }
    if (sendable) {
      name = names_[i];
      return true;
    }
  }
}

void protect_ahead::run() {
  protection_batch batch;
  std::string name;
  handed_text handed;
  while (take(batch, name, handed)) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Past the budget the text is let go: its commit made it the queued file, which the
      // sender reads instead.
      if (handed.text.size() > handed_most_ - handed_bytes_) handed.clear();
      handed_bytes_ += handed.text.size();
      ready_.emplace_back(name, std::move(handed));
    }
    changed_.notify_one();
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
  }
  changed_.notify_all();
}

bool protect_ahead::next(std::string &name, handed_text &handed) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !ready_.empty() || running_ == 0; });
    if (!ready_.empty()) {
      handed_bytes_ -= ready_.front().second.text.size();
      name = std::move(ready_.front().first);
      handed = std::move(ready_.front().second);
      ready_.pop_front();
      return true;
    }
  }
  // No protecting thread runs: what no thread took (none could be started) is protected here.
  return take(own_batch_, name, handed);
}

unsigned default_protect_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 4u);
}

}  // namespace smtpsess
