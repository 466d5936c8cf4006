// The filing of a submit pass's sent messages on a thread of its own, one message behind the
// sending: the sending thread hands the filing of a message the server took to this thread and
// goes on with its next message at once (reading it, its envelope); it waits for that filing
// only before the next message's text goes out, where the server takes it. So at any moment at
// most one message has been sent and not filed, as when the sending thread filed each itself,
// and a kill sends again at most that one.
#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace smtpsess {

class filing_behind {
 public:
  using job = std::function<void()>;

  filing_behind() = default;
  // Waits for the filing in hand.
  ~filing_behind();
  filing_behind(const filing_behind &) = delete;
  filing_behind &operator=(const filing_behind &) = delete;

  // Runs work on the filing thread once the filing in hand is done. Where the system gives no
  // thread, work runs on the calling thread before hand returns.
  void hand(job work);
  // Returns once no filing is in hand (none waiting, none running). A filing that threw on
  // the filing thread throws here, on the sending thread, where it would have thrown had that
  // thread filed itself (hand waits here too).
  void wait();

 private:
  void run();

  std::mutex lock_;
  std::condition_variable changed_;
  job waiting_;           // under lock_
  bool running_ = false;  // a job taken by the thread and not finished; under lock_
  bool ending_ = false;   // under lock_
  std::exception_ptr failed_;  // the first filing that threw and was not yet rethrown; under lock_
  bool started_ = false;  // the thread exists (touched by the handing thread alone)
  std::thread thread_;
};

}  // namespace smtpsess
