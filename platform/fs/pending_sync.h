// Syncs owed for files written with FileSync::kDeferred. A writer that must not acknowledge
// its work before it is on disk, but holds a lock other writers wait for, writes under the
// lock without syncing, records the files here, and flushes after releasing the lock: the
// writers then wait for the disk side by side instead of one after another.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

class PendingSync {
 public:
  // Records a file written (made or replaced by rename) without a sync; its folder is synced
  // with it.
  void add_file(const std::string &path);
  // Records a folder whose names changed (a file removed from it).
  void add_folder(const std::string &path);
  // Records a file to remove once every recorded file and folder is on disk: a name that
  // must stay until what replaces it is durable. Removed in the order recorded (kept as a
  // spare where its folder keeps spares: remove_or_keep).
  void add_removal(const std::string &path);
  bool empty() const { return files_.empty() && folders_.empty() && removals_.empty(); }
  // fsync of every recorded file as it is now, then of each folder once, then the recorded
  // removals (when every sync succeeded; else they stay on disk for their owner to find). A
  // file or folder gone meanwhile (removed by another writer, who owns that change) is passed
  // over; the result is the first other failure, or 0. The records are cleared either way.
  uint32_t flush();

 private:
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
  std::vector<std::string> removals_;
};

}  // namespace zv
