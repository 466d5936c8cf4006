// The three local passes of an IMAP synchronisation: tombstones (deletions reach the server,
// then one EXPUNGE), visible and hidden side files (local \Deleted, uploads, hide and
// restore rules). Entries that keep a server copy form the local list.
#include <mutex>

#include "backends/sess/imap_sync.h"
#include "core/shared/cs_lock.h"
#include "core/shared/find_handle.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace imap_sync {
namespace {

// Files of the folder matching the pattern, read before any of them is changed.
std::vector<std::string> files_of(const std::string &folder, const char *pattern) {
  std::vector<std::string> out;
  find_handle search(folder + "/" + pattern);
  if (!search.found()) return out;
  do {
    if (!(search.data.dwFileAttributes & zv::kFileAttributeDirectory))
      out.push_back(folder + "/" + search.data.cFileName);
  } while (search.next());
  return out;
}

std::string without_suffix(const std::string &path, size_t n) {
  return path.size() >= n ? path.substr(0, path.size() - n) : path;
}

}  // namespace

uint32_t tombstone_pass(sync_run &run) {
  const auto files = files_of(run.pass.folder, "*.dlt");
  if (files.empty()) {
    jlvl(8, "No deleted messages found");
    return 0;
  }
  std::vector<std::string> after_expunge;
  bool stored = false;
  for (const auto &path : files) {
    cs_lock guard(&run.pass.lock());
    limapfmes entry(run.sf, path, run.srv, 1);
    if (entry.status < 0) {
      sync_store::push_step(static_cast<uint32_t>(entry.status), kEntryFunction, kFunction);
      return static_cast<uint32_t>(entry.status);
    }
    if (entry.m_bErased) run.pass.pos->ib.erase(without_suffix(path, 4));
    if (!entry.after_expunge.empty()) stored = true;
    after_expunge.insert(after_expunge.end(), entry.after_expunge.begin(),
                         entry.after_expunge.end());
  }
  if (stored && run.srv.selected()) {
    uint32_t rc = run.srv.expunge_and_close();
    if (rc) return rc;
  }
  for (const auto &file : after_expunge) {
    cs_lock guard(&run.pass.lock());
    zv::remove_file(file);
  }
  return 0;
}

uint32_t side_file_pass(sync_run &run, bool hidden) {
  const auto files = files_of(run.pass.folder, hidden ? "*.hid" : "*.hdr");
  if (files.empty()) {
    if (!hidden) jlvl(8, "No local messages found");
    return 0;
  }
  for (const auto &path : files) {
    cs_lock guard(&run.pass.lock());
    struct ::stat st;
    if (!zv::stat_path(path, st)) continue;  // hidden or removed meanwhile
    limapfmes entry(run.sf, path, run.srv, 0);
    if (entry.status < 0) {
      sync_store::push_step(static_cast<uint32_t>(entry.status), kEntryFunction, kFunction);
      return static_cast<uint32_t>(entry.status);
    }
    if (entry.m_bErased) {
      jlvl(8, "limapfm.m_bErased == TRUE");
      run.pass.pos->ib.erase(path);
      continue;
    }
    if (!hidden && sync_store::apply_hide_rule(run.pass, entry)) continue;
    // Only an entry with a server uid can be matched; one without (an upload the server
    // refused) stays as it is.
    if (!entry.m_sUid.empty()) {
      jlvl(8, "listLIMAPFM.push_back; limapfm.m_sUid: %s", entry.m_sUid.c_str());
      run.local.push_back(entry);
    }
    if (hidden) {
      uint32_t rc = sync_store::apply_restore_rule(run.pass, entry);
      if (rc) return rc;
    }
  }
  return 0;
}

}  // namespace imap_sync
