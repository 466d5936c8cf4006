#include "pending_sync.h"

#include <algorithm>

#include "file_batch.h"  // sync_folder
#include "file_ops.h"
#include "spare_files.h"

namespace zv {

namespace {

constexpr uint32_t kFileNotFound = 0x80070002u;
constexpr uint32_t kPathNotFound = 0x80070003u;  // its folder is gone too

}  // namespace

void PendingSync::add_file(const std::string &path) {
  // A file replaced several times (a folder's attr file, one uid at a time) is synced once.
  if (std::find(files_.begin(), files_.end(), path) == files_.end()) files_.push_back(path);
  add_folder(folder_of(path));
}

void PendingSync::add_folder(const std::string &path) {
  if (std::find(folders_.begin(), folders_.end(), path) == folders_.end()) folders_.push_back(path);
}

void PendingSync::add_removal(const std::string &path) { removals_.push_back(path); }

uint32_t PendingSync::flush() {
  uint32_t first = 0;
  auto keep = [&first](uint32_t rc) {
    if (rc != 0 && rc != kFileNotFound && rc != kPathNotFound && first == 0) first = rc;
  };
  // Writing every file out first lets the first fsync commit the blocks of all of them in
  // one journal transaction; the later ones then mostly find their work done.
  for (const auto &f : files_) start_write_back(f);
  for (const auto &f : files_) keep(sync_file(f));
  // After the files: a name the folder sync makes durable then points at synced data.
  for (const auto &d : folders_) keep(sync_folder(d));
  if (first == 0)
    for (const auto &r : removals_) remove_or_keep(r);
  files_.clear();
  folders_.clear();
  removals_.clear();
  return first;
}

}  // namespace zv
