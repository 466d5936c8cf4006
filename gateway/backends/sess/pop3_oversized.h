// POP3 messages over the message size limit, by account and server identifier, for one run
// of the gateway: each is noted in the event log once, and one whose answer outgrew the limit
// although LIST announced less is not asked for again (its identifier names the same text on
// every pass, and reading it again would cost a cut-off answer and a new session each time).
#pragma once
#include <mutex>
#include <set>
#include <string>

class pop3_oversized {
 public:
  // Records the message; true the first time it is recorded. cut: the answer outgrew the
  // limit, the message is skipped from now on.
  bool note(const std::string &email, const std::string &id, bool cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut) skipped_.insert(key(email, id));
    return noted_.insert(key(email, id)).second;
  }
  bool skipped(const std::string &email, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return skipped_.count(key(email, id)) != 0;
  }

 private:
  static std::string key(const std::string &email, const std::string &id) {
    return email + "\n" + id;
  }
  std::mutex mutex_;
  std::set<std::string> noted_, skipped_;
};
