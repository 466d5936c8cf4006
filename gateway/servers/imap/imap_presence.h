// Whether the message files of the selection are there, for commands that answer from the
// mailbox records alone (FETCH FLAGS, flags-only SEARCH): one listing of the folder at the
// first question instead of a look-up of every message file. The listing is kept for later
// commands while the folder is unchanged (its inode, change and modification times) and had
// settled when it was listed. A message file kept outside the folder is looked up on its own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class message_presence {
 public:
  explicit message_presence(std::string folder) : folder_(std::move(folder)) {}
  // True when something of that path is in the folder (as of the listing).
  bool present(const std::string &pathname);
  // Folder listings made so far by the process (for tests).
  static uint64_t listings();

 private:
  std::string folder_;
  bool listed_ = false;
  std::shared_ptr<const std::vector<std::string>> names_;  // sorted; null: not listed
};
