// An IMAP connection, logged in, that one piece of work leaves for the next one of the same
// account: the folder mirror hands its login to the folder pass that follows it, which saves
// a connection and a LOGIN (with TLS, several round trips more). One connection at most;
// taken only within a few seconds of parking and only after a NOOP shows that it still
// answers. What is not taken is logged out when the next one is parked or the lot goes.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/imapcli.h"
#include "core/cfg_params.h"

namespace imap_parking {

// How long a parked connection may wait for the next piece of work.
constexpr std::chrono::seconds kMaxParked{5};

// The folder a parked connection has selected ahead of the piece of work that takes it, with
// the server's answer to that SELECT: the folder pass that selects the same folder the same
// way uses the answer instead of asking again.
struct selected_ahead {
  std::string command;                // the SELECT's arguments as sent (mailbox, modifier)
  std::vector<std::string> untagged;  // the SELECT's untagged answer
};

// What a connection is for: server, port, login, a CRC of the password and the TLS mode.
std::string key_of(const UserParams &user);

class lot {
 public:
  lot() = default;
  lot(const lot &) = delete;
  lot &operator=(const lot &) = delete;
  ~lot();

  // Keeps a logged-in connection for the account of key (one logged out if one was kept),
  // with the folder it selected last, if any.
  void park(std::unique_ptr<zvcli::IMAPCLI> cli, const std::string &key, selected_ahead ahead = {});
  // The kept connection when it is for key, was parked within kMaxParked and answers a NOOP;
  // else null. One kept longer is logged out; one of another account stays. ahead, when given,
  // gets the folder selected ahead while the NOOP's answer shows nothing new of it (else it is
  // left empty).
  std::unique_ptr<zvcli::IMAPCLI> take(const std::string &key, selected_ahead *ahead = nullptr);

 private:
  std::mutex lock_;
  std::unique_ptr<zvcli::IMAPCLI> cli_;
  std::string key_;
  selected_ahead ahead_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace imap_parking
