#include "servers/imap/imap_recent.h"

#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

bool take_recent(imapmes &shared) {
  if (!(shared.flags & kFlagRecent)) return false;
  shared.flags &= ~kFlagRecent;
  const uint32_t rc = side_file::rewrite_flags(shared.fname, shared.flags);
  if (ZV_FAILED(rc)) store_text::push_step(rc, "Save(hdr file)", "take_recent");
  return true;
}

void take_all_recent(imapbox &shared) {
  for (auto &m : shared.m_messages) take_recent(m);
}
