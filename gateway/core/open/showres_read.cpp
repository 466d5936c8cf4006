// The show-results pass of one queued message.
#include <strings.h>

#include "core/mime/mfmessage.h"
#include "core/open/open_internal.h"
#include "core/shared/func_trace.h"
#include "core/shared/kxcom_file.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

using namespace open_codes;

namespace {

// The registry's record of the message follows a rewrite of the stored file.
void update_registry_size(gle &entry, const imapmes &record) {
  // Finds the entry by uid and path together, the path without regard to letter case; when none
  // matches, the registry stays as it was.
  for (imapmes &m : entry.ib.m_messages) {
    if (m.uid == record.uid && strcasecmp(m.fname().c_str(), record.fname().c_str()) == 0) {
      // The total must be adjusted before m.size is overwritten, since it needs the old size: a
      // total of 10000 with a message going from 3000 to 3400 becomes 10400.
      entry.ib.total_size = entry.ib.total_size - m.size + record.size;
      m.size = record.size;
      return;
    }
  }
}

// The first call passes no buffer and only learns the size through ZE_BUFFER_TOO_SMALL; the second
// fills the text. Any other code from the first call is returned with text untouched.
uint32_t read_stored(const std::string &path, std::string &text) {
  uint32_t size = 0;
  uint32_t rc = KXCOM_ReadFileEx(path.c_str(), &size, nullptr);
  if (rc == ZE_BUFFER_TOO_SMALL) {
    text.resize(size);
    rc = KXCOM_ReadFileEx(path.c_str(), &size, text.data());
    // The second call may report a smaller size than the first, so the text is cut to it; it is
    // never grown past what was allocated.
    text.resize(size < text.size() ? size : text.size());
  }
  return rc;
}

}  // namespace

uint32_t showres_read_file(const shresitem &item) {
  uint32_t rc = 0;
  func_trace_ret trace("showres_read_file", kTraceMessage, &rc);
  syncmbox lock(item.folder);
  struct ::stat st;
  if (!zv::stat_path(item.record.fname(), st)) return rc = 0;  // hidden, moved or deleted
  // A working copy, because the queued item is const while the path and the size may change below.
  imapmes record = item.record;
  const std::string found = resolve_message_path(record.fname(), record.pathname());
  if (!found.empty()) record.set_pathname(found);  // the store may have been moved
  std::string text;
  if ((rc = read_stored(record.pathname(), text)))
    return rc = open_push(rc, ("KXCOM_ReadFileEx(" + record.pathname() + ")").c_str(), "read_file");
  std::string decoded;
  // Hands over the mutex that the syncmbox above holds, so that folder_unlocked can release it
  // during a dialog.
  rc = open_message(text, decoded, &record, 1, &lock.entry().cs());
  // Done before rc is examined: the stored file may have been rewritten and its size changed even
  // though a later step failed.
  if (record.size != item.record.size) update_registry_size(lock.entry(), record);
  if (ZV_FAILED(rc)) return rc = open_push(rc, "InProc", "read_file");
  return rc = 0;
}
