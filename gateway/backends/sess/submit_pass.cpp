#include "submit_pass.h"

#include "fs/file_ops.h"
#include "jlog/jlog.h"

namespace smtpsess {

namespace {

constexpr char kStagedSuffix[] = ".protected";

}  // namespace

uint32_t protection_batch::stage_text(const std::string &eml, std::string_view text) {
  const std::string staged = eml + kStagedSuffix;
  zv::remove_file(staged);  // left by a pass that did not reach its commit
  const uint32_t rc = texts_.create(staged, text);
  if (rc == 0) staged_.emplace_back(staged, eml);
  return rc;
}

uint32_t protection_batch::commit() {
  uint32_t rc = texts_.flush();
  const uint32_t marks = marks_.flush();
  if (rc == 0) rc = marks;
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
