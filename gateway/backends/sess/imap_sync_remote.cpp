// The server side of an IMAP synchronisation: the server's message list, local copies gone
// from the server or flagged \Deleted there, and the download of new messages.
#include <mutex>
#include <set>
#include <unordered_map>

#include "backends/client_codes.h"
#include "backends/sess/imap_sync.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/num_text.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "zcom_base.h"
#include "zcom_sock.h"

namespace imap_sync {
namespace {

constexpr uint32_t kOkAlone = 0xE0640002u;

// Messages already reported as too large, so the notice is written once per run.
bool first_notice(const std::string &key) {
  static std::mutex lock;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> guard(lock);
  return seen.insert(key).second;
}

void notice_too_large(sync_run &run, const simapfmes &m) {
  if (first_notice(run.pass.folder + "\n" + m.m_sUid))
    sync_store::event_notice("Message " + m.m_sUid + " of server folder " + run.sf.alias + " (" +
                             std::to_string(static_cast<uint32_t>(m.size)) +
                             " bytes) is over the size limit and is not downloaded");
}

uint32_t mirror_deleted(sync_run &run, const lsyncfmes &entry) {
  cs_lock guard(&run.pass.lock());
  // A client expunged it since the listing: its tombstone carries the deletion.
  struct ::stat st;
  if (!zv::stat_path(entry.fname, st)) return 0;
  run.pass.pos->ib.mark_delete(entry.fname);
  conf_file cf(entry.fname.c_str());
  uint32_t rc = sync_store::conf_rc(static_cast<uint32_t>(cf.status));
  if (rc) return sync_store::push_step(rc, "conf_file C-tor", kFunction), rc;
  uint32_t flags = 0;
  if (sync_store::conf_rc(side_file::get_flags(cf, &flags)) != 0) {
    flags = 0;
    ZMSTACK_Clear(3);
  }
  if (flags & kFlagDeleted) return 0;
  rc = sync_store::conf_rc(side_file::put_flags(cf, flags | kFlagDeleted));
  if (rc) return sync_store::push_step(rc, "ccf.PutULONG(IMAP_FLAG_DELETED)", kFunction), rc;
  rc = sync_store::conf_rc(cf.Save());
  if (rc) return sync_store::push_step(rc, "Save(hdr)", kFunction), rc;
  return 0;
}

// Stores the BODY[] of each response of one UID FETCH. 0, or the store's failure.
uint32_t store_fetched(sync_run &run, const simapfmes &m, const std::vector<std::string> &untagged,
                       bool &write_failed) {
  uint32_t flags = m.m_ulFlags;
  if (!(flags & kFlagDeleted)) flags |= kFlagRecent;
  jlvl(8, "im.flags: %d", static_cast<int>(flags));
  for (const auto &r : untagged) {
    std::string uid, body;
    zvcli::parse_fetch_response(r, "UID", uid);
    if (!uid.empty() && uid != m.m_sUid) continue;
    zvcli::parse_fetch_response(r, "BODY[]", body);
    if (body.empty()) continue;
    sync_store::store_outcome outcome;
    uint32_t rc =
        sync_store::store_download(run.pass, body.data(), static_cast<uint32_t>(body.size()),
                                   m.m_sUid, flags, run.receipt_folder, outcome);
    write_failed = outcome == sync_store::store_outcome::kWriteFailed;
    return rc;
  }
  return 0;
}

}  // namespace

uint32_t read_server_list(sync_run &run) {
  const uint32_t exists = run.srv.exists();
  if (exists == 0 || exists == 0xFFFFFFFF) return 0;
  std::vector<std::string> items = {"FLAGS", "UID", "RFC822.SIZE"};
  std::vector<std::string> untagged;
  uint32_t rc = run.srv.cli.fetch("1:*", items, 0, untagged);
  if (ZV_FAILED(rc)) return sync_store::push_step(rc, "imapcli.fetch", kFunction), rc;
  run.remote.reserve(untagged.size());
  for (const auto &r : untagged) {
    std::string flags, uid, size;
    zvcli::parse_fetch_response(r, "FLAGS", flags);
    zvcli::parse_fetch_response(r, "UID", uid);
    zvcli::parse_fetch_response(r, "RFC822.SIZE", size);
    if (uid.empty() || !is_uid_text(uid)) continue;
    simapfmes m;
    m.m_sUid = uid;
    m.size = static_cast<int32_t>(size.empty() ? 0 : StrToULong(size.c_str()));
    if (flags.find("\\Deleted") != std::string::npos) m.m_ulFlags |= kFlagDeleted;
    if (flags.find("\\Draft") != std::string::npos) m.m_ulFlags |= kFlagDraft;
    jlvl(8, "m_sUid: %s; m_ulFlags: %d", m.m_sUid.c_str(), static_cast<int>(m.m_ulFlags));
    run.remote.push_back(std::move(m));
  }
  return 0;
}

uint32_t settle_local(sync_run &run) {
  std::unordered_map<std::string, const simapfmes *> by_uid;
  for (const auto &m : run.remote) by_uid.emplace(m.m_sUid, &m);
  for (const auto &entry : run.local) {
    if (ZSOCK_GetStop()) return 0;
    auto it = by_uid.find(entry.m_sUid);
    if (it == by_uid.end() || !SameUid(entry, *it->second)) {
      jlvl(8, "Server copy not found. Delete: %s", entry.fname.c_str());
      cs_lock guard(&run.pass.lock());
      zv::remove_file(entry.fname);
      run.pass.pos->ib.erase(entry.fname);
      continue;
    }
    if (it->second->m_ulFlags & kFlagDeleted) {
      uint32_t rc = mirror_deleted(run, entry);
      if (rc) return rc;
    }
  }
  return 0;
}

uint32_t download_new(sync_run &run) {
  std::set<std::string> local_uids;
  for (const auto &e : run.local) local_uids.insert(e.m_sUid);
  const uint32_t limit = run.pass.sess->cfg ? run.pass.sess->cfg->msg_size_limit : 0;
  uint32_t result = 0;
  for (const auto &m : run.remote) {
    if (ZSOCK_GetStop()) return 0;
    if (local_uids.count(m.m_sUid)) continue;
    if (limit != 0 && static_cast<uint32_t>(m.size) > limit) {
      notice_too_large(run, m);
      continue;
    }
    std::vector<std::string> untagged;
    uint32_t rc = run.srv.cli.uid("FETCH", m.m_sUid + " BODY.PEEK[]", static_cast<uint32_t>(m.size),
                                  untagged);
    if (rc == kOkAlone) {  // expunged meanwhile by another client
      ZMSTACK_Clear(1);
      continue;
    }
    if (rc == zvcli::kSecInsufficientMemory) notice_too_large(run, m);
    if (ZV_FAILED(rc)) return sync_store::push_step(rc, "imapcli.uid", kFunction), rc;
    bool write_failed = false;
    result = store_fetched(run, m, untagged, write_failed);
    if (write_failed) return result;
  }
  return result;
}

}  // namespace imap_sync
