// Whether the message files of the selection are there, for commands that answer from the
// mailbox records alone (FETCH FLAGS, flags-only SEARCH): one listing of the folder at the
// first question instead of a look-up of every message file. A message file kept outside
// the folder is looked up on its own.
#pragma once
#include <string>
#include <unordered_set>

class message_presence {
 public:
  explicit message_presence(std::string folder) : folder_(std::move(folder)) {}
  // True when something of that path is in the folder (as of the listing).
  bool present(const std::string &pathname);

 private:
  std::string folder_;
  bool listed_ = false, list_failed_ = false;
  std::unordered_set<std::string> names_;
};
