// What one submit pass writes without waiting for the disk, made durable in one flush for
// all its messages instead of a few flushes per message.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/file_batch.h"
#include "fs/pending_sync.h"

namespace smtpsess {

class submit_pass {
 public:
  // The protected text of a queued message, written beside it as <eml>.protected and left
  // there until commit_protection. A leftover of a pass that was killed is replaced.
  uint32_t stage_text(const std::string &eml, std::string_view text);
  // A side file whose protected mark was saved without a sync.
  void marked(const std::string &side_file) { marks_.add_file(side_file); }
  // One flush of every staged text and every saved mark (with the queue folder); only then
  // does each text replace its queued message, so a protected text on disk always has its
  // mark. When the flush fails nothing is replaced: the queued texts no longer match their
  // marks and are protected again when they are sent. 0 or the first failure.
  uint32_t commit_protection();
  // The files and folders of the pass's filing, flushed when the pass ends.
  zv::PendingSync &filed() { return filed_; }

 private:
  zv::file_batch texts_;
  std::vector<std::pair<std::string, std::string>> staged_;  // <eml>.protected, <eml>
  zv::PendingSync marks_;
  zv::PendingSync filed_;
};

}  // namespace smtpsess
