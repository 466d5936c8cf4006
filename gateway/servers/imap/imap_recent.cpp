#include "servers/imap/imap_recent.h"

#include "core/shared/conf_file.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

bool take_recent(imapmes &shared) {
  if (!(shared.flags & kFlagRecent)) return false;
  shared.flags &= ~kFlagRecent;
  conf_file side(shared.fname.c_str());
  uint32_t rc = static_cast<uint32_t>(side.status);
  if (!ZV_FAILED(rc)) rc = side_file::put_flags(side, shared.flags);
  if (!ZV_FAILED(rc)) rc = side.SaveNoSync();  // a flag change: not waited for on the disk
  if (ZV_FAILED(rc)) store_text::push_step(rc, "Save(hdr file)", "take_recent");
  return true;
}

void take_all_recent(imapbox &shared) {
  for (auto &m : shared.m_messages) take_recent(m);
}
