// The server side of an IMAP synchronisation: the server's message list, local copies gone
// from the server or flagged \Deleted there, and the download of new messages.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "backends/client_codes.h"
#include "backends/sess/imap_sync.h"
#include "backends/sess/imap_uid_table.h"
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

// The local copy's side file and flags as they are now; gone is set when the copy is gone (a
// client expunged it since the listing, and its tombstone carries the deletion). 0 or the
// pushed failure.
uint32_t open_local(const lsyncfmes &entry, std::unique_ptr<conf_file> &cf, uint32_t &flags,
                    bool &gone) {
  struct ::stat st;
  gone = !zv::stat_path(entry.fname, st);
  if (gone) return 0;
  cf = std::make_unique<conf_file>(entry.fname.c_str());
  const uint32_t rc = sync_store::conf_rc(static_cast<uint32_t>(cf->status));
  if (rc) return sync_store::push_step(rc, "conf_file C-tor", kFunction), rc;
  flags = 0;
  if (sync_store::conf_rc(side_file::get_flags(*cf, &flags)) != 0) {
    flags = 0;
    ZMSTACK_Clear(3);
  }
  return 0;
}

// A local copy whose server copy has \Deleted, as the first look found it.
struct to_mirror {
  const lsyncfmes *entry;
  bool had_flag;  // the local copy had \Deleted already
};

// First look, under the folder lock: a \Deleted this gateway set or took over that a client
// has cleared since is not mirrored (the next pass clears it on the server); any other is
// marked, to be shown once the marks are on disk.
uint32_t look_at_deleted(sync_run &run, const lsyncfmes &entry, std::vector<to_mirror> &out) {
  cs_lock guard(&run.pass.lock());
  std::unique_ptr<conf_file> cf;
  uint32_t flags = 0;
  bool gone = false;
  if (const uint32_t rc = open_local(entry, cf, flags, gone); rc || gone) return rc;
  deleted_marks &marks = run.srv.marks;
  if (!(flags & kFlagDeleted) && marks.has(entry.m_sUid)) {
    jlvl(8, "\\Deleted cleared locally since the server had it: %s", entry.m_sUid.c_str());
    return 0;
  }
  marks.add(entry.m_sUid, mark_name(entry.fname));
  marks.agree(entry.m_sUid);
  out.push_back({&entry, (flags & kFlagDeleted) != 0});
  return 0;
}

// Shows the server's \Deleted locally, after the marks are on disk: a client clearing it from
// then on has its change sent up. A copy that had the flag at the first look and has lost it
// since was cleared by a client: left so, its mark sends the clear up.
uint32_t show_deleted(sync_run &run, const to_mirror &m) {
  const lsyncfmes &entry = *m.entry;
  cs_lock guard(&run.pass.lock());
  std::unique_ptr<conf_file> cf;
  uint32_t flags = 0;
  bool gone = false;
  if (uint32_t rc = open_local(entry, cf, flags, gone); rc || gone) return rc;
  if (m.had_flag && !(flags & kFlagDeleted)) return 0;
  run.pass.pos->ib.mark_delete(entry.fname);
  if (flags & kFlagDeleted) return 0;
  uint32_t rc = sync_store::conf_rc(side_file::put_flags(*cf, flags | kFlagDeleted));
  if (rc) return sync_store::push_step(rc, "ccf.PutULONG(IMAP_FLAG_DELETED)", kFunction), rc;
  rc = sync_store::conf_rc(cf->Save());
  if (rc) return sync_store::push_step(rc, "Save(hdr)", kFunction), rc;
  return 0;
}

// Clears the local \Deleted of a copy whose server copy lost the flag under an agreed mark.
uint32_t show_cleared(sync_run &run, const lsyncfmes &entry) {
  cs_lock guard(&run.pass.lock());
  std::unique_ptr<conf_file> cf;
  uint32_t flags = 0;
  bool gone = false;
  if (uint32_t rc = open_local(entry, cf, flags, gone); rc || gone) return rc;
  if (!(flags & kFlagDeleted)) return 0;
  jlvl(8, "\\Deleted cleared on the server: %s", entry.m_sUid.c_str());
  uint32_t rc = sync_store::conf_rc(side_file::put_flags(*cf, flags & ~kFlagDeleted));
  if (rc) return sync_store::push_step(rc, "ccf.PutULONG(IMAP_FLAG_DELETED)", kFunction), rc;
  rc = sync_store::conf_rc(cf->Save());
  if (rc) return sync_store::push_step(rc, "Save(hdr)", kFunction), rc;
  run.pass.pos->ib.unmark_delete(entry.fname);
  return 0;
}

// The server's \Deleted of the listed copies: marked, the marks made durable once, then shown.
uint32_t mirror_deleted(sync_run &run, const std::vector<lsyncfmes> &entries) {
  std::vector<to_mirror> marked;
  for (const lsyncfmes &entry : entries)
    if (const uint32_t rc = look_at_deleted(run, entry, marked)) return rc;
  if (marked.empty()) return 0;
  if (const uint32_t rc = run.srv.marks.save())
    return sync_store::push_step(rc, "deleted.lst", kFunction), rc;
  for (const auto &m : marked)
    if (const uint32_t rc = show_deleted(run, m)) return rc;
  return 0;
}

constexpr uint32_t kStopped = 0x800704C7u;  // the stop flag ended a batch's FETCH
constexpr size_t kMaxSetText = 8 * 1024;    // uid set of one UID FETCH line

// The next batch from wanted[from]: at most count messages and bytes (at least one message),
// as a uid set with ranges ("4:9,12").
struct fetch_batch {
  std::string set;
  std::unordered_map<std::string, const simapfmes *> by_uid;
  uint64_t largest = 0;
  size_t end = 0;
};

fetch_batch next_batch(const std::vector<const simapfmes *> &wanted, size_t from, uint32_t count,
                       uint64_t bytes) {
  fetch_batch b;
  uint64_t total = 0;
  uint32_t range_first = 0, range_last = 0;
  auto close_range = [&] {
    if (range_first == 0) return;
    if (!b.set.empty()) b.set += ',';
    b.set += std::to_string(range_first);
    if (range_last != range_first) b.set += ":" + std::to_string(range_last);
  };
  size_t i = from;
  for (; i < wanted.size(); ++i) {
    const simapfmes &m = *wanted[i];
    const uint64_t size = static_cast<uint32_t>(m.size);
    if (i > from && (i - from >= count || total + size > bytes || b.set.size() > kMaxSetText))
      break;
    total += size;
    if (size > b.largest) b.largest = size;
    b.by_uid.emplace(m.m_sUid, &m);
    const uint32_t uid = static_cast<uint32_t>(std::strtoul(m.m_sUid.c_str(), nullptr, 10));
    if (range_first != 0 && uid == range_last + 1) {
      range_last = uid;
      continue;
    }
    close_range();
    range_first = range_last = uid;
  }
  close_range();
  b.end = i;
  return b;
}

// One UID FETCH for a batch; each message is stored as its response arrives and the batch
// is committed at the end (also after a failure or the stop flag: what arrived whole is
// kept). 0, the last store failure, or the failure that ended the batch (stop: kStopped).
uint32_t fetch_and_store(sync_run &run, const fetch_batch &b, bool &fatal) {
  sync_store::download_batch batch(run.pass);
  uint32_t last = 0;
  uint32_t write_rc = 0;
  const ResultCode rc = run.srv.cli.uid_fetch_each(
      b.set + " (UID BODY.PEEK[])", b.largest, [&](std::string_view r) -> ResultCode {
        std::string uid, body;
        zvcli::parse_fetch_response(r, "UID", uid);
        auto it = b.by_uid.find(uid);
        if (it == b.by_uid.end()) return 0;  // another message's news
        zvcli::parse_fetch_response(r, "BODY[]", body);
        if (body.empty()) return 0;
        const simapfmes &m = *it->second;
        uint32_t flags = m.m_ulFlags;
        const server_folder::uploaded_facts *mine = run.srv.uploaded_copy(body);
        // A local message that went up in this pass comes back with what it had.
        if (mine) flags = (mine->flags & ~kFlagRecent) | (m.m_ulFlags & kFlagDeleted);
        if (!(flags & kFlagDeleted)) flags |= kFlagRecent;
        jlvl(8, "im.flags: %d", static_cast<int>(flags));
        sync_store::store_outcome outcome;
        last = batch.add(body.data(), static_cast<uint32_t>(body.size()), m.m_sUid, flags,
                         run.receipt_folder, outcome, false, mine ? &mine->date : nullptr);
        if (outcome == sync_store::store_outcome::kWriteFailed) return write_rc = last;
        // Stored with the server's \Deleted: marked as the flag's agreed state, so that a
        // client's clear before the next pass goes up instead of being mirrored over.
        if (outcome == sync_store::store_outcome::kStored && (flags & kFlagDeleted)) {
          run.srv.marks.add(m.m_sUid, mark_name(batch.last_side()));
          run.srv.marks.agree(m.m_sUid);
        }
        if (ZSOCK_GetStop()) return kStopped;
        return 0;
      });
  // The marks are kept before the batch is listed: a client sees the flag only after that.
  // Without them nothing of the batch is listed; it is downloaded again next pass.
  if (const uint32_t marks_rc = run.srv.marks.save()) {
    sync_store::push_step(marks_rc, "deleted.lst", kFunction);
    return fatal = true, marks_rc;
  }
  const uint32_t committed = batch.commit();
  if (committed) return fatal = true, committed;
  if (write_rc) return fatal = true, write_rc;
  if (rc == kStopped) return fatal = true, kStopped;
  if (ZV_FAILED(rc)) {
    if (rc == zvcli::kSecInsufficientMemory && b.by_uid.size() == 1)
      notice_too_large(run, *b.by_uid.begin()->second);
    sync_store::push_step(rc, "imapcli.uid", kFunction);
    return fatal = true, rc;
  }
  return last;
}

std::string list_path(const sync_run &run) { return run.pass.folder + "/" + kServerListName; }

// The list a former pass remembered, when it is whole and belongs to this server folder at its
// present UIDVALIDITY.
bool remembered_list(sync_run &run, server_list &out) {
  std::string text;
  if (zv::read_file(list_path(run), text) != 0) return false;
  if (!parse_server_list(text, out)) {
    jlvl(2, "server list of %s is damaged and not used", run.sf.alias.c_str());
    return false;
  }
  return out.owner == run.srv.owner() && out.state.uidvalidity == run.srv.state().uidvalidity &&
         out.state.highestmodseq <= run.srv.state().highestmodseq;
}

// The messages changed since the remembered list's HIGHESTMODSEQ, merged into it. usable is
// false when the merge cannot give the server's list (a message expunged since, an EXPUNGE
// or EXISTS amid the answer, or a server refusing the modifier): the caller then fetches the
// whole list. 0 or the pushed failure of the connection.
uint32_t fetch_changed(sync_run &run, server_list &list, bool &usable) {
  usable = false;
  std::vector<std::string> untagged;
  const std::string since = std::to_string(list.state.highestmodseq);
  const uint32_t rc = run.srv.cli.uid(
      "FETCH", "1:* (UID FLAGS RFC822.SIZE) (CHANGEDSINCE " + since + ")", 0, untagged);
  if (rc == kOkAlone) {
    ZMSTACK_Clear(1);
  } else if (rc == zvcli::kServerError) {
    ZMSTACK_Clear(1);
    return 0;
  } else if (ZV_FAILED(rc)) {
    return sync_store::push_step(rc, "imapcli.uid", kFunction), rc;
  }
  std::vector<simapfmes> changed;
  for (const auto &r : untagged) {
    if (r.find(" EXPUNGE") != std::string::npos || r.find(" EXISTS") != std::string::npos) return 0;
    simapfmes m;
    if (remote_entry(r, m)) changed.push_back(std::move(m));
  }
  usable = merge_changes(list.messages, changed, run.srv.exists());
  if (usable)
    jlvl(8, "Server folder changed since the last pass: %u messages fetched again",
         static_cast<uint32_t>(changed.size()));
  return 0;
}

}  // namespace

uint32_t read_server_list(sync_run &run) {
  const uint32_t exists = run.srv.exists();
  if (exists == 0 || exists == 0xFFFFFFFF) return 0;
  const folder_state &now = run.srv.state();
  if (now.complete()) {
    server_list known;
    if (remembered_list(run, known)) {
      if (known.state == now) {
        jlvl(8, "Server folder unchanged since the last pass: %u messages as remembered",
             static_cast<uint32_t>(known.messages.size()));
        run.remote = std::move(known.messages);
        return 0;
      }
      bool usable = false;
      uint32_t rc = fetch_changed(run, known, usable);
      if (rc) return rc;
      if (usable) {
        run.remote = std::move(known.messages);
        run.list_to_remember = true;
        return 0;
      }
    }
  }
  std::vector<std::string> items = {"FLAGS", "UID", "RFC822.SIZE"};
  std::vector<std::string> untagged;
  uint32_t rc = run.srv.cli.fetch("1:*", items, 0, untagged);
  if (ZV_FAILED(rc)) return sync_store::push_step(rc, "imapcli.fetch", kFunction), rc;
  run.remote.reserve(untagged.size());
  for (const auto &r : untagged) {
    simapfmes m;
    if (!remote_entry(r, m)) continue;
    jlvl(8, "m_sUid: %s; m_ulFlags: %d", m.m_sUid.c_str(), static_cast<int>(m.m_ulFlags));
    run.remote.push_back(std::move(m));
  }
  run.list_to_remember = now.complete();
  return 0;
}

void remember_server_list(sync_run &run) {
  if (!run.list_to_remember) return;
  server_list list;
  list.state = run.srv.state();
  list.owner = run.srv.owner();
  list.messages = std::move(run.remote);
  // Kept in uid order with each uid in its plain decimal form, as a later pass compares them.
  uint32_t previous = 0;
  for (const auto &m : list.messages) {
    const uint32_t uid = static_cast<uint32_t>(std::strtoul(m.m_sUid.c_str(), nullptr, 10));
    if (uid <= previous || std::to_string(uid) != m.m_sUid) return;
    previous = uid;
  }
  // A cache: when the write fails, the next pass fetches the whole list again.
  const uint32_t rc = zv::write_file_atomic(list_path(run), format_server_list(list), 0600,
                                            zv::FileSync::kDeferred);
  if (rc) jlvl(2, "server list of %s not remembered: 0x%08X", run.sf.alias.c_str(), rc);
}

uint32_t settle_local(sync_run &run) {
  // Views of the uids in run.remote, which does not change during the settle.
  const uid_table by_uid(run.remote.size(),
                         [&run](uint32_t at) { return std::string_view(run.remote[at].m_sUid); });
  std::vector<lsyncfmes> deleted;  // listed copies whose server copy has \Deleted
  // The entry of a listed copy to act on, with its side file's path.
  const auto entry_of = [&run](const local_copies::copy &c) {
    return lsyncfmes::settled(local_copies::path(c, run.pass.folder), c.size, c.uid, c.crflags);
  };
  for (const auto &copy : run.local) {
    if (ZSOCK_GetStop()) return 0;
    const uint32_t at = by_uid.find(copy.uid);
    if (at == by_uid.npos || !SameUid(copy.uid, run.remote[at].m_sUid)) {
      const std::string side = local_copies::path(copy, run.pass.folder);
      jlvl(8, "Server copy not found. Delete: %s", side.c_str());
      cs_lock guard(&run.pass.lock());
      zv::remove_file(side);
      run.pass.pos->ib.erase(side);
      continue;
    }
    if (run.remote[at].m_ulFlags & kFlagDeleted) {
      deleted.push_back(entry_of(copy));
    } else if (run.srv.marks.agreed(copy.uid)) {
      // The server had \Deleted and lost it: another client cleared it there.
      if (const uint32_t rc = show_cleared(run, entry_of(copy))) return rc;
      run.srv.marks.erase(copy.uid);
    } else {
      // The server has no \Deleted: a local one goes up again next pass, marked anew then.
      run.srv.marks.erase(copy.uid);
    }
  }
  if (const uint32_t rc = mirror_deleted(run, deleted)) return rc;
  // Marks of messages the server no longer has.
  std::vector<std::string> gone;
  for (const auto &mark : run.srv.marks.all())
    if (by_uid.find(mark.first) == by_uid.npos) gone.push_back(mark.first);
  for (const auto &uid : gone) run.srv.marks.erase(uid);
  if (uint32_t rc = run.srv.marks.save())
    jlvl(2, "deleted marks of %s not kept: 0x%08X", run.pass.folder.c_str(), rc);
  return 0;
}

uint32_t download_new(sync_run &run) {
  const uid_table local_uids(run.local.size(),
                             [&run](uint32_t at) { return std::string_view(run.local[at].uid); });
  const CfgParams *cfg = run.pass.sess->cfg;
  const uint32_t limit = cfg ? cfg->msg_size_limit : 0;
  std::vector<const simapfmes *> wanted;
  for (const auto &m : run.remote) {
    if (local_uids.find(m.m_sUid) != local_uids.npos || run.srv.was_adopted(m.m_sUid)) continue;
    if (limit != 0 && static_cast<uint32_t>(m.size) > limit) {
      notice_too_large(run, m);
      continue;
    }
    wanted.push_back(&m);
  }
  if (!wanted.empty()) {
    // A message a client expunged after the tombstone pass was not listed as a local copy:
    // its tombstone keeps it from coming back as a new message.
    const std::set<std::string> expunged = tombstone_ids(run);
    wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                [&](const simapfmes *m) { return expunged.count(m->m_sUid) != 0; }),
                 wanted.end());
  }
  const uint32_t count = cfg && cfg->sync_batch ? cfg->sync_batch : 50;
  const uint64_t bytes = cfg ? cfg->sync_batch_bytes : (8u << 20);
  uint32_t result = 0;
  for (size_t from = 0; from < wanted.size();) {
    if (ZSOCK_GetStop()) return 0;
    const fetch_batch b = next_batch(wanted, from, count, bytes);
    from = b.end;
    bool fatal = false;
    result = fetch_and_store(run, b, fatal);
    if (result == kStopped) return 0;
    if (fatal) return result;
  }
  return result;
}

}  // namespace imap_sync
