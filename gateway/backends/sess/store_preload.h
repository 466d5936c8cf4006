// The accounts' local stores loaded into the mailbox registry on a thread of their own while
// the start-up work waits on the mail servers (greeting, LOGIN, LIST): the time of the load
// is hidden in the servers' answers, and the client's first SELECT and the first folder pass
// find the mailboxes loaded. A mailbox that does not load is left unloaded: it is loaded
// again, and its failure reported, where it is first used.
#pragma once
#include <string>
#include <thread>
#include <vector>

class store_preload {
 public:
  // Starts loading every user root of roots; without a thread nothing is loaded ahead.
  explicit store_preload(std::vector<std::string> roots);
  store_preload(const store_preload &) = delete;
  store_preload &operator=(const store_preload &) = delete;
  // Waits for the load to end.
  ~store_preload() { join(); }
  void join();

 private:
  std::thread loader_;
};
