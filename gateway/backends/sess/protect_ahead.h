// The protecting threads of a submit pass: a few threads take the pass's queued messages in
// queue order, protect each and make its protection durable, and hand it to the sending
// thread at once; the sending thread takes them in the order they became ready, so one slow
// message does not hold back the others behind it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/sess/submit_pass.h"

namespace smtpsess {

class protect_ahead {
 public:
  // Protects one queued message into batch (not yet committed); true when it is still
  // queued and may be sent. handed receives the text protected now and its digest (left
  // empty when the message was protected by an earlier pass or goes as it is).
  using protect_fn =
      std::function<bool(const std::string &name, protection_batch &batch, handed_text &handed)>;
  // Starts min(threads, names.size()) threads (at least one when there are names); where the
  // system gives fewer, next() protects what no thread takes on the calling thread.
  // Protected texts wait for the sender up to handed_most bytes in all: a message protected
  // while they fill that goes by its name alone, and the sender reads its queued file.
  static constexpr std::size_t kHandedMost = std::size_t{64} << 20;
  protect_ahead(std::vector<std::string> names, unsigned threads, protect_fn protect,
                std::size_t handed_most = kHandedMost);
  // Stops taking messages and waits for the threads (each finishes the message it has).
  ~protect_ahead();
  protect_ahead(const protect_ahead &) = delete;
  protect_ahead &operator=(const protect_ahead &) = delete;

  // The next message whose protection is durable, waiting for one; false when every
  // message has been handed out or passed over (not sendable, or the threads stopped).
  // handed receives its protected text when its commit made that text the queued message.
  bool next(std::string &name, handed_text &handed);
  // No thread takes another message.
  void stop() { stopped_.store(true); }

 private:
  void run();
  // Protects the next message nobody has taken yet into batch and commits it, until one is
  // sendable (its name in name: true) or none is left or the pass stops (false).
  bool take(protection_batch &batch, std::string &name, handed_text &handed);

  const std::vector<std::string> names_;
  const protect_fn protect_;
  std::atomic<std::size_t> next_index_{0};
  std::atomic<bool> stopped_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  const std::size_t handed_most_;
  std::deque<std::pair<std::string, handed_text>> ready_;  // under lock_
  std::size_t handed_bytes_ = 0;  // under lock_: the texts in ready_, at most handed_most_
  unsigned running_ = 0;          // under lock_
  std::vector<std::thread> threads_;
  protection_batch own_batch_;  // next()'s, when it protects on the calling thread
};

// The number of protecting threads when the settings name none: the processors, at most 4.
unsigned default_protect_threads();

}  // namespace smtpsess
