// The three local passes of an IMAP synchronisation: tombstones (deletions reach the server,
// then one EXPUNGE), visible and hidden side files (local \Deleted, uploads, hide and
// restore rules). Entries that keep a server copy form the local list.
#include <algorithm>
#include <mutex>
#include <set>

#include "backends/client_codes.h"
#include "backends/sess/imap_sync.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/flag_journal.h"
#include "store/side_file.h"
#include "store/side_index.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace imap_sync {
namespace {

// Names in the folder ending in suffix, letter case ignored as a "*<suffix>" file search
// matches them, from the pass's listing as it is now (see sync_store::current_names), taken
// before any of them is changed; sorted. Copied into one list (not a path each): the steps
// change the folder as they go, which lists it again. No stat per entry: the callers look
// at each file they use.
zv::name_list files_of(sync_store::folder_pass &pass, const std::string &suffix) {
  const zv::name_list &names = sync_store::current_names(pass);
  size_t bytes = 0;
  for (const auto &name : names)
    if (store_text::ends_with_nocase(name, suffix)) bytes += name.size() + 2;
  zv::name_list out;
  out.reserve(bytes);
  for (const auto &name : names)
    if (store_text::ends_with_nocase(name, suffix)) out.add(name);
  return out;
}

std::string in_folder(const sync_store::folder_pass &pass, std::string_view name) {
  std::string path;
  path.reserve(pass.folder.size() + 1 + name.size());
  return path.append(pass.folder).append(1, '/').append(name);
}

bool regular_file(const std::string &path, struct ::stat &st) {
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

// As regular_file, for a file of the pass's folder by its name: relative to the listing's
// handle.
bool regular_in_folder(const sync_store::folder_pass &pass, const std::string &name,
                       struct ::stat &st) {
  return sync_store::stat_name(pass, name, st) && S_ISREG(st.st_mode);
}

std::string without_suffix(const std::string &path, size_t n) {
  return path.size() >= n ? path.substr(0, path.size() - n) : path;
}

// A local message the server now has. Told its server uid, it stays as the local copy of
// that message (its side file, whichever it is now: a client may have expunged it
// meanwhile); else its files and record go and the download of this pass brings the server's
// copy back with what it had.
void uploaded(sync_run &run, const server_folder::upload &u) {
  cs_lock guard(&run.pass.lock());
  std::string side;
  uint32_t crflags = 0;
  if (run.srv.keep_upload(u.eml, u.uid, u.flag_bits, side, crflags)) {
    if (!store_text::ends_with(side, ".dlt")) {
      struct ::stat st;
      const uint32_t size = zv::stat_path(u.eml, st) ? static_cast<uint32_t>(st.st_size) : 0;
      run.local.add_path(side, u.uid, size, crflags);
    }
    return;
  }
  run.srv.remember_upload(u.text, u.flag_bits, u.date);
  jlvl(8, "Delete (2) %s", u.eml.c_str());
  zv::remove_file(u.eml);
  zv::remove_file(u.side);
  run.pass.pos->ib.erase(u.side);
}

// One APPEND of the gathered uploads. When the server refuses it, which stores none of
// them, each goes alone, so that one message the server will not take (too large, bad data)
// holds back no other; a refused one stays local, as a refused single upload does.
uint32_t append_gathered(sync_run &run) {
  std::vector<server_folder::upload> sent;
  uint32_t rc = run.srv.append_gathered(sent);
  if (rc == zvcli::kServerError) {
    ZMSTACK_Clear(3);
    for (auto &u : sent) {
      jlvl(8, "Upload %s", u.eml.c_str());
      rc = run.srv.append(u.flags, u.date, u.text, u.uid);
      if (rc == zvcli::kServerError) {
        jlvl(1, "%s: imapcli.append error", u.eml.c_str());
        sync_store::event_notice("The server refused the upload of " + u.eml);
        ZMSTACK_Clear(3);
        continue;
      }
      if (rc) return rc;
      uploaded(run, u);
    }
    return 0;
  }
  if (rc) return rc;
  for (const auto &u : sent) uploaded(run, u);
  return 0;
}

// Whether a side file (name, in the folder of store key folder_key) with these facts has
// nothing to settle with the server: a server uid and no \Deleted, the folder's flag journal
// counted. Facts: the index's (side_index::facts) or the load's (folder_scan::side).
template <class Facts>
bool settled(const Facts &f, const std::string &folder_key, std::string_view name) {
  if (!f.has_entryid || !is_uid_text(f.entryid)) return false;
  uint32_t flags = f.flags;
  flag_journal::lookup_in(folder_key, name, f.uid, &flags);
  return (flags & kFlagDeleted) == 0;
}

// Whether the local copy named by a mark still carries \Deleted. found is false when the mark
// names no side file of that uid any more (the next settle drops marks of gone messages).
bool still_deleted(sync_run &run, const std::string &uid, const std::string &name, bool &found) {
  found = false;
  std::string path = run.pass.folder + "/" + name;
  struct ::stat st;
  if (!regular_file(path, st) && !regular_file(path += ".hid", st)) return false;
  conf_file cf(path.c_str());
  std::string id;
  uint32_t flags = 0;
  const bool ok = sync_store::conf_rc(static_cast<uint32_t>(cf.status)) == 0 &&
                  sync_store::conf_rc(side_file::get_entryid(cf, id)) == 0 && id == uid &&
                  sync_store::conf_rc(side_file::get_flags(cf, &flags)) == 0;
  ZMSTACK_Clear(3);
  if (!ok) return false;
  found = true;
  return (flags & kFlagDeleted) != 0;
}

}  // namespace

uint32_t push_cleared(sync_run &run) {
  const auto marks = run.srv.marks.all();
  for (const auto &[uid, name] : marks) {
    cs_lock guard(&run.pass.lock());
    bool found = false;
    if (still_deleted(run, uid, name, found) || !found) continue;
    jlvl(8, "\\Deleted cleared locally: %s", uid.c_str());
    uint32_t rc = run.srv.select(false);
    if (rc == 0) rc = run.srv.store_undeleted(uid);
    if (rc) return rc;
    run.srv.marks.erase(uid);
  }
  if (uint32_t rc = run.srv.marks.save())
    jlvl(2, "deleted marks of %s not kept: 0x%08X", run.pass.folder.c_str(), rc);
  return 0;
}

std::set<std::string> tombstone_ids(sync_run &run) {
  std::set<std::string> out;
  for (const auto name : files_of(run.pass, ".dlt")) {
    cs_lock guard(&run.pass.lock());
    conf_file cf(in_folder(run.pass, name).c_str());
    std::string id;
    if (sync_store::conf_rc(static_cast<uint32_t>(cf.status)) == 0 &&
        sync_store::conf_rc(side_file::get_entryid(cf, id)) == 0)
      out.insert(id);
  }
  ZMSTACK_Clear(3);  // a tombstone gone meanwhile, or one without a server copy
  return out;
}

uint32_t tombstone_pass(sync_run &run) {
  const zv::name_list names = files_of(run.pass, ".dlt");
  std::vector<std::string> files;
  for (const auto name : names) {
    struct ::stat st;
    if (regular_in_folder(run.pass, std::string(name), st))
      files.push_back(in_folder(run.pass, name));
  }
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
    // Held from the last look at the cleared flags to the EXPUNGE: a flag a client clears
    // meanwhile cannot be expunged with the server's older \Deleted.
    cs_lock guard(&run.pass.lock());
    uint32_t rc = push_cleared(run);
    if (rc == 0) rc = run.srv.expunge_and_close();
    if (rc) return rc;
  }
  for (const auto &file : after_expunge) {
    cs_lock guard(&run.pass.lock());
    zv::remove_file(file);
  }
  return 0;
}

namespace {

// One side file of the pass through its steps: settled, hidden, restored, or gathered to go
// up (the caller holds the folder's lock). 0 to go on, or the failure that ends the pass.
uint32_t side_file_step(sync_run &run, bool hidden, std::string_view name,
                        const std::string &folder_key, side_index::snapshot &index,
                        bool &index_read) {
  // As the store load found it, while the folder has not changed since: no stat, no index,
  // no path.
  const folder_scan::side *known = hidden ? nullptr : sync_store::load_facts(run.pass, name);
  if (known && settled(*known, folder_key, name)) {
    if (!sync_store::hide_rule_applies(run.pass, known->crflags)) {
      run.local.add_named(name, known->entryid, known->size, known->crflags);
      return 0;
    }
    lsyncfmes entry =
        lsyncfmes::settled(in_folder(run.pass, name), known->size, known->entryid, known->crflags);
    if (!sync_store::apply_hide_rule(run.pass, entry))
      run.local.add_named(name, entry.m_sUid, entry.size, entry.crflags);
    return 0;
  }
  const std::string name_text(name);
  struct ::stat st;
  if (!regular_in_folder(run.pass, name_text, st)) return 0;  // hidden or removed meanwhile
  if (!index_read) index.load(run.pass.folder), index_read = true;
  lsyncfmes entry;
  const side_index::facts *f = index.trusted(name, st);
  if (f && settled(*f, folder_key, name))
    entry = lsyncfmes::settled(in_folder(run.pass, name), f->size, f->entryid, f->crflags);
  else
    entry = limapfmes(run.sf, in_folder(run.pass, name), run.srv, 0);
  if (entry.status < 0) {
    sync_store::push_step(static_cast<uint32_t>(entry.status), kEntryFunction, kFunction);
    return static_cast<uint32_t>(entry.status);
  }
  if (entry.m_bErased) {
    jlvl(8, "limapfm.m_bErased == TRUE");
    run.pass.pos->ib.erase(entry.fname);
    return 0;
  }
  if (!hidden && sync_store::apply_hide_rule(run.pass, entry)) return 0;
  // Only an entry with a server uid can be matched; one without (an upload the server
  // refused) stays as it is.
  if (!entry.m_sUid.empty()) {
    jlvl(8, "listLIMAPFM.push_back; limapfm.m_sUid: %s", entry.m_sUid.c_str());
    run.local.add_named(name, entry.m_sUid, entry.size, entry.crflags);
  }
  if (hidden) return sync_store::apply_restore_rule(run.pass, entry);
  return 0;
}

}  // namespace

uint32_t side_file_pass(sync_run &run, bool hidden) {
  const zv::name_list &names = run.local.keep(files_of(run.pass, hidden ? ".hid" : ".hdr"));
  if (names.empty()) {
    if (!hidden) jlvl(8, "No local messages found");
    return 0;
  }
  side_index::snapshot index;
  bool index_read = false;
  const std::string folder_key = store_key(run.pass.folder);
  run.local.reserve(run.local.size() + names.size());
  for (const std::string_view name : names) {
    cs_lock guard(&run.pass.lock());
    if (uint32_t rc = side_file_step(run, hidden, name, folder_key, index, index_read)) return rc;
    // Under the folder's lock, as a single upload is.
    if (run.srv.gathered_full())
      if (uint32_t rc = append_gathered(run)) return rc;
  }
  if (uint32_t rc = append_gathered(run)) return rc;
  // What the load saw served this step only; later steps list and stat for themselves.
  if (!hidden) run.pass.load_sides = std::vector<folder_scan::side>();
  return run.srv.store_marked_deleted();
}

}  // namespace imap_sync
