// The SMTP sessions of one submit pass: one per account, opened for the account's first
// queued message and kept for the next ones (each a new transaction after a completed one),
// closed with QUIT when the pass ends. A session that failed is dropped; the next message opens a new one.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "backends/smtpcli.h"

class smtp_sessions {
 public:
  smtp_sessions() = default;
  ~smtp_sessions();  // QUIT of every session still open
  smtp_sessions(const smtp_sessions &) = delete;
  smtp_sessions &operator=(const smtp_sessions &) = delete;

  // The account's open session, ready for a new transaction, or null.
  zvcli::SMTPCLI *ready(const std::string &account);
  // Keeps a started session of the account for its next messages.
  void keep(const std::string &account, std::unique_ptr<zvcli::SMTPCLI> client);
  // Forgets the account's session (closed by the caller, or to be closed without QUIT).
  void drop(const std::string &account);

 private:
  std::map<std::string, std::unique_ptr<zvcli::SMTPCLI>> open_;
};
