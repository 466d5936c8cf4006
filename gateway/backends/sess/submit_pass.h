// What one submit pass writes without waiting for the disk, and the state its protecting
// threads and its sending thread share.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/sess/filing_behind.h"
#include "fs/file_batch.h"
#include "fs/pending_sync.h"

namespace smtpsess {

// A protected text handed from its protecting thread to the sending thread in memory, so that
// the sender neither reads it back nor digests it again: the text its batch's commit made
// durable as the queued message, and the digest its mark in the side file names. Empty when
// the text was not protected by this pass, or its commit failed (the sender then reads the
// queued message as it is on disk).
struct handed_text {
  std::string text;
  std::string digest;
  void clear() { text.clear(), digest.clear(); }
};

// The protection of one thread's messages, made durable by commit before any of them may be
// sent. One object per protecting thread; not shared.
class protection_batch {
 public:
  // The protected text of a queued message, written beside it as <eml>.protected and left
  // there until commit. A leftover of a pass that was killed is replaced.
  uint32_t stage_text(const std::string &eml, std::string_view text);
  // A side file whose protected mark was saved without a sync.
  void marked(const std::string &side_file);
  // One flush of every staged text and every saved mark (with their folders), the flushes
  // side by side; only then does each text replace its queued message, so a protected text on
  // disk always has its mark. When the flush fails nothing is replaced: the queued texts no
  // longer match their marks and are protected again when they are sent. 0 or the first
  // failure (a marked file or folder gone meanwhile, removed by its owner, is passed over).
  uint32_t commit();

 private:
  void add_folder(const std::string &folder);

  zv::file_batch texts_;
  std::vector<std::pair<std::string, std::string>> staged_;  // <eml>.protected, <eml>
  std::vector<std::string> marks_;                           // side files saved unsynced
  std::vector<std::string> folders_;  // the folders of the staged texts and the marks
};

// Shared by the threads of one pass.
class submit_pass {
 public:
  // Held around every move of a queued message into a mailbox folder (Sent, Drafts,
  // Deleted) and every use of filed().
  std::mutex &filing_lock() { return filing_lock_; }
  // Held while a question is put to the person or a failure is shown: one at a time.
  std::mutex &ui_lock() { return ui_lock_; }
  // The files and folders of the pass's filing, flushed when the pass ends.
  zv::PendingSync &filed() { return filed_; }
  // The thread that files the sent messages in Sent, one message behind the sending.
  filing_behind &behind() { return behind_; }

 private:
  std::mutex filing_lock_;
  std::mutex ui_lock_;
  zv::PendingSync filed_;
  filing_behind behind_;  // last: its filing ends before the rest goes
};

}  // namespace smtpsess
