// MAPISess::SyncFolder: one local folder and its MAPI folder made level. Local passes first
// (visible, tombstones, hidden), then the store folder's contents, the removal of local
// copies whose store message is gone, the download of store messages the folder lacks and
// the sweep of message files without side file.
#include <unordered_map>
#include <vector>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mptable.h"
#include "backends/mapisess/mapi_sess.h"
#include "backends/mapisess/mapi_sync_parts.h"
#include "conf_file.h"
#include "core/text/mailbox_names.h"
#include "cs_lock.h"
#include "find_handle.h"
#include "fs/file_ops.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "mapi/mapi_tags.h"
#include "store/side_file.h"
#include "zcom.h"

namespace {

using mapisync::kOp;
using mapisync::kStepFailed;

constexpr uint32_t kNothingToSync = 1168;  // ERROR_NOT_FOUND
constexpr char kEntryOp[] = "lfmes C-tor";

struct local_entry {
  std::string id;    // raw entry-id bytes; empty when the message has no store copy
  std::string side;  // its side file
};

bool stopping() { return ZSOCK_GetStop() != 0; }

// The side file's entry: 0 with entry read, or its status (recorded).
int32_t read_entry(const std::string &path, lsyncfmes &entry, uint32_t &archived) {
  conf_file cf(path.c_str());
  bool has_entryid = false;
  if (sync_store::read_side_common(entry, cf, path, kEntryOp, has_entryid) < 0) {
    sync_store::push_step(uint32_t(entry.status), kEntryOp, kOp);
    return entry.status;
  }
  archived = 0;
  if (sync_store::conf_rc(side_file::get_archived(cf, &archived)) != 0) {
    archived = 0;
    ZMSTACK_Clear(3);
  }
  if (!has_entryid) ZMSTACK_Clear(3);
  return 0;
}

// A local message with a store copy, or one of the Sent folder without (its sent copy comes
// back from the store), is listed; one without elsewhere is written into the store first.
uint32_t list_local(mapisync::run &r, const lsyncfmes &entry, uint32_t archived,
                    std::vector<local_entry> &local) {
  std::string id = mapisync::bytes_of(entry.m_sUid);
  if (id.empty() && !r.sent) {
    const uint32_t rc = mapisync::write_local_message(r, entry.fname, id);
    if (rc == mapisync::kSkipped) return 0;
    if (ZV_FAILED(rc)) return rc;
  } else if (!id.empty() && archived != 0) {
    mapisync::mirror_archived(r, id);
  }
  if (!id.empty() || r.sent) local.push_back({id, entry.fname});
  return 0;
}

// Visible messages: the hide rule, else listed.
uint32_t visible_pass(mapisync::run &r, std::vector<local_entry> &local) {
  const auto files = zv::files_matching(r.pass.folder, "*.hdr");
  if (files.empty()) jlvl(1, "No local messages found");
  for (const std::string &path : files) {
    cs_lock guard(&r.pass.lock());
    lsyncfmes entry;
    uint32_t archived = 0;
    if (read_entry(path, entry, archived) < 0) return uint32_t(entry.status);
    if (sync_store::apply_hide_rule(r.pass, entry)) continue;
    const uint32_t rc = list_local(r, entry, archived, local);
    if (ZV_FAILED(rc)) return rc;
  }
  return 0;
}

// Tombstones (messages the mail client expunged) are deleted in the store.
uint32_t tombstone_pass(mapisync::run &r) {
  const auto files = zv::files_matching(r.pass.folder, "*.dlt");
  if (files.empty()) jlvl(1, "No deleted local messages found");
  for (const std::string &path : files) {
    cs_lock guard(&r.pass.lock());
    const uint32_t rc = mapisync::settle_tombstone(r, path);
    if (ZV_FAILED(rc)) return rc;
  }
  return 0;
}

// Hidden messages keep their store copy known and come back when the rules allow.
uint32_t hidden_pass(mapisync::run &r, std::vector<local_entry> &local) {
  const auto files = zv::files_matching(r.pass.folder, "*.hid");
  if (files.empty()) jlvl(1, "No hidden local messages found");
  for (const std::string &path : files) {
    cs_lock guard(&r.pass.lock());
    lsyncfmes entry;
    uint32_t archived = 0;
    if (read_entry(path, entry, archived) < 0) return uint32_t(entry.status);
    uint32_t rc = list_local(r, entry, archived, local);
    if (ZV_FAILED(rc)) return rc;
    if (r.pass.keep_visible)
      rc = r.sess.restore_message(r.pass.folder, entry.fname, r.pass.pos);
    else
      rc = sync_store::apply_restore_rule(r.pass, entry);
    if (ZV_FAILED(rc)) return rc;
  }
  return 0;
}

// The entry ids (raw bytes) of the store folder, 20 rows at a time.
uint32_t read_store(mapisync::run &r, std::vector<std::string> &store) {
  mapiwrap::mptable table;
  HRESULT hr = r.record.folder->GetContentsTable(0, &table.m_pTbl);
  if (FAILED(hr)) {
    table.m_pTbl = nullptr;
    return mapiwrap::mp_record(hr, "GetContentsTable", kOp);
  }
  SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
  if (FAILED(hr = table.SetColumns(reinterpret_cast<LPSPropTagArray>(&cols))))
    return mapiwrap::mp_record(hr, "SetColumns", kOp);
  while ((hr = table.GetRows()) == S_OK) {
    for (ULONG k = 0; k < table.rows->cRows; ++k) {
      const SRow &row = table.rows->aRow[k];
      if (row.cValues == 0 || !row.lpProps) continue;
      if (row.lpProps[0].ulPropTag != PR_ENTRYID) {
        mapiwrap::mp_record(static_cast<HRESULT>(row.lpProps[0].ulPropTag), "Wrong tag", kOp);
        return kStepFailed;
      }
      const SBinary &bin = row.lpProps[0].Value.bin;
      store.emplace_back(reinterpret_cast<const char *>(bin.lpb), bin.cb);
    }
  }
  if (hr != mapiwrap::kEndOfTable) return mapiwrap::mp_record(hr, "GetRows", kOp);
  return 0;
}

// Pairs local and store entries that name the same message: equal bytes first, then the
// session's CompareEntryIDs for what is left. A comparison that fails is a failure of the
// run (recorded), never "different": nothing is removed or downloaded on its account.
uint32_t match(mapisync::run &r, const std::vector<local_entry> &local,
               const std::vector<std::string> &store, std::vector<bool> &local_found,
               std::vector<bool> &store_found, bool &stopped) {
  local_found.assign(local.size(), false);
  store_found.assign(store.size(), false);
  std::unordered_map<std::string, size_t> by_bytes;
  for (size_t s = 0; s < store.size(); ++s) by_bytes.emplace(store[s], s);
  for (size_t l = 0; l < local.size(); ++l) {
    auto it = local[l].id.empty() ? by_bytes.end() : by_bytes.find(local[l].id);
    if (it == by_bytes.end() || store_found[it->second]) continue;
    local_found[l] = store_found[it->second] = true;
  }
  IMAPISession *session = r.sess.logon->m_pSess;
  for (size_t l = 0; l < local.size(); ++l) {
    if (local_found[l] || local[l].id.empty()) continue;
    for (size_t s = 0; s < store.size() && !local_found[l]; ++s) {
      if (store_found[s]) continue;
      if (stopping()) return stopped = true, 0;
      ULONG same = 0;
      const std::string &a = local[l].id, &b = store[s];
      const HRESULT hr = session->CompareEntryIDs(
          ULONG(a.size()), reinterpret_cast<LPENTRYID>(const_cast<char *>(a.data())),
          ULONG(b.size()), reinterpret_cast<LPENTRYID>(const_cast<char *>(b.data())), 0, &same);
      if (FAILED(hr)) {
        jlvl(1, "CompareEntryIDs error: 0x%lX; the folder run stops", mapiwrap::hx(hr));
        return mapiwrap::mp_record(hr, "CompareEntryIDs", kOp);
      }
      if (same) local_found[l] = store_found[s] = true;
    }
  }
  return 0;
}

// Local copies whose store message is gone lose their side file and record (the sweep takes
// the message file).
void remove_vanished(mapisync::run &r, const std::vector<local_entry> &local,
                     const std::vector<bool> &found) {
  for (size_t l = 0; l < local.size(); ++l) {
    if (found[l]) continue;
    jlvl(1, "store copy not found: delete %s", local[l].side.c_str());
    cs_lock guard(&r.pass.lock());
    zv::remove_file(local[l].side);
    r.pass.pos->ib.erase(local[l].side);
  }
}

// Store messages the folder lacks are stored as MIME with a side file, in batches.
uint32_t download(mapisync::run &r, const std::vector<std::string> &store,
                  const std::vector<bool> &found) {
  const CfgParams *cfg = r.sess.cfg;
  const size_t batch_size = cfg && cfg->sync_batch ? cfg->sync_batch : 1;
  const bool receipts = r.record.path == "Sent" || r.record.path == "Deleted";
  // A received message is no draft, subject or not; the user's own drafts are.
  const uint32_t flags = kFlagRecent | (r.pass.keep_visible ? kFlagDraft : 0);
  sync_store::download_batch batch(r.pass);
  for (size_t s = 0; s < store.size(); ++s) {
    if (found[s]) continue;
    if (stopping()) break;
    std::string text;
    bool archived = false;
    uint32_t rc = mapisync::store_message_text(r, store[s], text, archived);
    if (rc == mapisync::kSkipped) continue;
    if (ZV_FAILED(rc)) return rc;
    sync_store::store_outcome outcome;
    rc = batch.add(text.data(), static_cast<uint32_t>(text.size()), mapisync::hex_of(store[s]),
                   flags, receipts, outcome, archived);
    if (ZV_FAILED(rc)) return rc;
    if (batch.size() >= batch_size && ZV_FAILED(rc = batch.commit())) return rc;
  }
  return batch.commit();
}

}  // namespace

uint32_t MAPISess::SyncFolder(const std::string &local_folder) {
  // The session lock comes first: no other lock of the gateway is held here.
  std::lock_guard<std::mutex> session(session_lock);
  uint32_t rc = 0;
  func_trace_ret trace(kOp, 1, &rc);
  jlvl(1, "local mailbox path: %s", local_folder.c_str());
  const mapiwrap::MAPIUser *user = UserOfPath(local_folder);
  if (!user) {
    jlvl(1, "User and MAPI folder not found");
    return rc = kNothingToSync;
  }
  const mapiwrap::mpfolder *record = nullptr;
  for (const mapiwrap::mpfolder &f : user->folders)
    if (!record && stricmp_strings(f.local_folder, local_folder) == 0) record = &f;
  if (!record || !record->folder || !logon || !abook) {
    jlvl(1, "This folder does not have a MAPI counterpart to syncronize with");
    return rc = kNothingToSync;
  }
  mapisync::run r{*this, *record, {}, record->path == "Sent"};
  rc = sync_store::prepare(*this, local_folder, user->return_address, kOp, r.pass);
  if (ZV_FAILED(rc)) return rc;
  r.pass.keep_visible = record->path == "Drafts" && record->store == user->pMDB;
  sync_store::remove_stale_prefetch(r.pass);

  std::vector<local_entry> local;
  if (ZV_FAILED(rc = visible_pass(r, local))) return rc;
  if (ZV_FAILED(rc = tombstone_pass(r))) return rc;
  if (ZV_FAILED(rc = hidden_pass(r, local))) return rc;
  if (stopping()) return rc = 0;

  std::vector<std::string> store;
  if (ZV_FAILED(rc = read_store(r, store))) return rc;
  if (stopping()) return rc = 0;
  std::vector<bool> local_found, store_found;
  bool stopped = false;
  if (ZV_FAILED(rc = match(r, local, store, local_found, store_found, stopped))) return rc;
  if (stopped) return rc = 0;
  remove_vanished(r, local, local_found);
  if (ZV_FAILED(rc = download(r, store, store_found))) return rc;
  if (stopping()) return rc = 0;
  sync_store::orphan_sweep(r.pass);
  return rc = 0;
}
