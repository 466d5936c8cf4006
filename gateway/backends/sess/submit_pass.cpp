#include "submit_pass.h"

#include <algorithm>
#include <functional>

#include "fs/file_ops.h"
#include "fs/flush_together.h"
#include "jlog/jlog.h"

namespace smtpsess {

namespace {

constexpr char kStagedSuffix[] = ".protected";
constexpr uint32_t kFileNotFound = 0x80070002u;
constexpr uint32_t kPathNotFound = 0x80070003u;

// Runs every step side by side (zv::run_together): 0 or the first failure in the steps' order.
uint32_t side_by_side(const std::vector<std::function<uint32_t()>> &steps) {
  std::vector<uint32_t> results;
  zv::run_together(steps, results);
  for (const uint32_t rc : results)
    if (rc != 0) return rc;
  return 0;
}

// A marked file or folder removed meanwhile by its owner has nothing left to flush.
uint32_t unless_gone(uint32_t rc) { return rc == kFileNotFound || rc == kPathNotFound ? 0 : rc; }

}  // namespace

void protection_batch::add_folder(const std::string &folder) {
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
    folders_.push_back(folder);
}

void protection_batch::marked(const std::string &side_file) {
  if (std::find(marks_.begin(), marks_.end(), side_file) == marks_.end())
    marks_.push_back(side_file);
  add_folder(zv::folder_of(side_file));
}

uint32_t protection_batch::stage_text(const std::string &eml, std::string_view text) {
  const std::string staged = eml + kStagedSuffix;
  zv::remove_file(staged);  // left by a pass that did not reach its commit
  const uint32_t rc = texts_.create(staged, text);
  if (rc == 0) {
    staged_.emplace_back(staged, eml);
    add_folder(zv::folder_of(staged));
  }
  return rc;
}

uint32_t protection_batch::commit() {
  // The texts, the marks and the folders' names are all on the disk before any text replaces
  // its message; among themselves they need no order, so they are flushed at once.
  std::vector<std::function<uint32_t()>> steps;
  if (texts_.pending() > 0) steps.push_back([this] { return texts_.flush(); });
  for (const std::string &side : marks_)
    steps.push_back([&side] { return unless_gone(zv::sync_file(side)); });
  for (const std::string &folder : folders_)
    steps.push_back([&folder] { return unless_gone(zv::sync_folder(folder)); });
  uint32_t rc = side_by_side(steps);
  marks_.clear();
  folders_.clear();
  for (const auto &[staged, eml] : staged_) {
    const uint32_t moved = rc == 0 ? zv::rename_replace(staged, eml) : rc;
    if (moved == 0) continue;
    jlvl(1, "Protected text of %s not put in place: 0x%X", eml.c_str(), moved);
    zv::remove_file(staged);
    if (rc == 0) rc = moved;
  }
  staged_.clear();
  return rc;
}

}  // namespace smtpsess
