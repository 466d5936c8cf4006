/*
 * Clears the recent bit in the shared records in memory and then passes their new flags to the
 * flag journal in one call, so a failed write leaves memory already changed and is just recorded
 * as a step.
 */
#include "servers/imap/imap_recent.h"

#include <vector>

#include "store/flag_journal.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// Records the flags of the shared records that lost \Recent: one write for all of them.
void record_taken(const std::vector<flag_journal::change> &changes) {
  // A folder in which no record had the bit causes no write.
  if (changes.empty()) return;
  const uint32_t rc = flag_journal::record(changes);
  if (ZV_FAILED(rc)) store_text::push_step(rc, "Save(hdr file)", "take_recent");
}

}  // namespace

bool take_recent(imapmes &shared) {
  if (!(shared.flags & kFlagRecent)) return false;
  shared.flags &= ~kFlagRecent;
  record_taken({flag_journal::change{shared.fname(), shared.uid, shared.flags}});
  return true;
}

void take_all_recent(imapbox &shared) {
  std::vector<flag_journal::change> changes;
  for (auto &m : shared.m_messages) {
    if (!(m.flags & kFlagRecent)) continue;
    m.flags &= ~kFlagRecent;
    changes.push_back(flag_journal::change{m.fname(), m.uid, m.flags});
  }
  record_taken(changes);
}
