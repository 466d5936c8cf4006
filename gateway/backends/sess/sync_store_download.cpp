// Storing downloaded messages in a synchronised folder, a batch at a time.
//
// Order on disk: each download goes into <base>.prefetch as it arrives and its side file's
// keys are taken from one parse of it. The commit then, under the folder lock, takes the
// uids of the batch at once, writes each side file whole into <base>.hdr.prefetch, flushes
// every file of the batch in one sweep, renames each .prefetch to its message file and then
// its side file into place, flushes the folder and lists the records. A run killed before a
// side file is in place leaves .prefetch files (removed at the next pass start) or an .eml
// without side file (removed by the orphan sweep); either way the message is downloaded
// again, never listed twice. A file is renamed into place only after its data is on disk,
// so not even a power loss leaves a side file or message file cut short under its name.
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "backends/sess/sync_store.h"
#include "backends/sess/sync_store_examine.h"
#include "core/cfg_params.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/text/date_text.h"
#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/message_file.h"
#include "store/side_file.h"
#include "store/side_index.h"
#include "zcom_base.h"
#include "zcom_conf.h"

namespace sync_store {

struct download_batch::item {
  std::string prefetch, side_prefetch, eml, side, remote_id, date;
  message_facts facts;
  uint32_t length = 0;
  uint32_t flags = 0;
  uint32_t uid = 0;
  bool archived = false;
};

namespace {

constexpr unsigned kTrace = 8;

std::string base_name(const CfgParams *cfg, const std::string &folder) {
  return message_base_name(folder, cfg ? cfg->hostname : "");
}

// The side file's keys: pathname, archived, InternalDate, size, flags, crflags, entryid,
// uid. 0 or the pushed failure.
uint32_t put_keys(conf_file &cf, const folder_pass &pass, const download_batch::item &it) {
  uint32_t rc = conf_rc(side_file::put_pathname(cf, it.eml));
  if (rc) return push_step(rc, "PutString(pathname)", pass.function), rc;
  if (it.archived || archived_on_arrival(pass, it.facts)) {
    rc = conf_rc(side_file::put_archived(cf, 1));
    if (rc) return push_step(rc, "PutULONG(archived)", pass.function), rc;
  }
  rc = conf_rc(side_file::put_internal_date(cf, it.date));
  if (rc) return push_step(rc, "PutString(internaldate)", pass.function), rc;
  rc = conf_rc(side_file::put_size(cf, it.length));
  if (rc) return push_step(rc, "PutULONG(size)", pass.function), rc;
  rc = conf_rc(side_file::put_flags(cf, it.flags));
  if (rc) return push_step(rc, "PutULONG(flags)", pass.function), rc;
  rc = conf_rc(side_file::put_crflags(cf, it.facts.crflags));
  if (rc) return push_step(rc, "PutULONG(crflags)", pass.function), rc;
  rc = conf_rc(side_file::put_entryid(cf, it.remote_id));
  if (rc) return push_step(rc, "PutString(entryid)", pass.function), rc;
  rc = conf_rc(side_file::put_uid(cf, it.uid));
  if (rc) return push_step(rc, "cf.PutULONG(uid)", pass.function), rc;
  return 0;
}

// The side file's text, as the configuration layer writes it. 0 or the pushed failure.
uint32_t side_text(const folder_pass &pass, const download_batch::item &it, std::string &out) {
  conf_file cf;
  uint32_t rc = put_keys(cf, pass, it);
  if (rc) return rc;
  uint32_t length = 0;
  rc = ZCONF_Assemble(cf.parsed(), nullptr, &length);
  if (rc == ZE_CONF_BUFFER) {
    out.assign(length, '\0');
    rc = ZCONF_Assemble(cf.parsed(), out.data(), &length);
  }
  if (ZV_FAILED(rc)) return push_step(rc, "Save(hdr)", pass.function), rc;
  out.resize(length > 0 ? length - 1 : 0);  // without the closing zero
  return 0;
}

}  // namespace

download_batch::download_batch(folder_pass &pass) : pass_(pass) {}

download_batch::~download_batch() { discard(); }

std::size_t download_batch::size() const { return items_.size(); }

const std::string &download_batch::last_side() const {
  static const std::string none;
  return items_.empty() ? none : items_.back().side;
}

void download_batch::discard() {
  files_.flush();
  for (const item &it : items_) {
    zv::remove_file(it.prefetch);
    if (!it.side_prefetch.empty()) zv::remove_file(it.side_prefetch);
  }
  items_.clear();
}

uint32_t download_batch::add(const char *text, uint32_t length, const std::string &remote_id,
                             uint32_t flags, bool receipt_naming, store_outcome &outcome,
                             bool archived, const std::string *date) {
  outcome = store_outcome::kFailed;
  item it;
  it.archived = archived;
  const std::string base = base_name(pass_.sess->cfg, pass_.folder);
  it.prefetch = base + ".prefetch";
  // An empty message is stored like any other: refusing it would stop every later download.
  uint32_t rc =
      text == nullptr ? 0xE0640001u : files_.create(it.prefetch, std::string_view(text, length));
  if (ZV_FAILED(rc)) {
    push_step(rc, "KXCOM_WriteFile", pass_.function);
    outcome = store_outcome::kWriteFailed;
    return rc;
  }
  it.facts = examine_download(pass_, std::string(text, length), it.prefetch);
  std::string suffix;
  if (receipt_naming && !it.facts.notifhash.empty()) {
    std::string hash = CSession::RemoveHexSeparators(it.facts.notifhash);
    if (safe_hex(hash)) suffix = "." + hash;
  }
  it.eml = base + suffix + ".eml";
  it.side = it.eml + it.facts.ext;
  it.side_prefetch = base + ".hdr.prefetch";
  it.length = length;
  it.flags = flags;
  it.remote_id = remote_id;
  if (date != nullptr && !date->empty())
    it.date = *date;
  else
    it.date = it.facts.date != 0 ? imap_date_string(it.facts.date) : imap_date_now();
  // Conversion problems were only notes: the message is stored; they go to the event log
  // with its name.
  if (it.facts.noted) {
    ZMSTACK_Write(1, kInfoText, it.eml.c_str());
    RXPrintError(nullptr, 1);
  }
  ZMSTACK_Clear(1);
  items_.push_back(std::move(it));
  outcome = store_outcome::kStored;
  return 0;
}

// Under the folder lock, with the uids taken: side files, one flush, renames, folder flush.
uint32_t download_batch::place(uint32_t first_uid) {
  for (item &it : items_) {
    it.uid = first_uid++;
    std::string text;
    uint32_t rc = side_text(pass_, it, text);
    if (rc) return rc;
    rc = files_.create(it.side_prefetch, text);
    if (rc) return push_step(rc, "Save(hdr)", pass_.function), rc;
  }
  uint32_t rc = files_.flush();
  if (rc) return push_step(rc, "fdatasync", pass_.function), rc;
  std::size_t placed = 0;
  for (; placed < items_.size(); ++placed) {
    const item &it = items_[placed];
    rc = zv::rename_no_replace(it.prefetch, it.eml);
    if (rc) {
      push_step(rc, "rename(prefetch)", pass_.function);
      break;
    }
    rc = zv::rename_no_replace(it.side_prefetch, it.side);
    if (rc) {
      push_step(rc, "Save(hdr)", pass_.function);
      zv::remove_file(it.eml);
      break;
    }
  }
  // What is in place stays even when a later rename failed: it is whole and flushed.
  const uint32_t folder_rc = zv::sync_folder(pass_.folder);
  if (folder_rc && !rc) {
    rc = folder_rc;
    push_step(rc, "fsync(folder)", pass_.function);
  }
  record_placed(placed);
  for (std::size_t i = 0; i < placed; ++i) {
    const item &it = items_[i];
    if (it.facts.ext == ".hdr") {
      imapmes record;
      record.set_fname(it.side);
      record.set_pathname(it.eml);
      record.set_InternalDate(it.date);
      record.size = it.length;
      record.uid = it.uid;
      record.flags = it.flags;
      pass_.pos->ib.add_new(record);
    }
    jlvl(kTrace, "stored %s (%s)", it.eml.c_str(), it.facts.ext.c_str());
  }
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(placed));
  return rc;
}

// The side files placed go into the folder's index with the facts just written, so that
// the next load and pass need not read them. A failure only costs those reads.
void download_batch::record_placed(std::size_t placed) {
  std::vector<side_index::entry> entries;
  for (std::size_t i = 0; i < placed; ++i) {
    const item &it = items_[i];
    struct ::stat st;
    if (!zv::stat_path(it.side, st)) continue;
    side_index::entry e;
    e.name = it.side.substr(it.side.find_last_of("/\\") + 1);
    e.st = side_index::stamp_of(st);
    e.f.pathname = it.eml;
    e.f.internal_date = it.date;
    e.f.size = it.length;
    e.f.uid = it.uid;
    e.f.flags = it.flags;
    e.f.crflags = it.facts.crflags;
    e.f.has_entryid = true;
    e.f.entryid = it.remote_id;
    entries.push_back(std::move(e));
  }
  const uint32_t rc = side_index::append(pass_.folder, entries);
  if (rc) jlvl(1, "side-file index of %s not written: %08x", pass_.folder.c_str(), rc);
}

uint32_t download_batch::commit() {
  if (items_.empty()) return 0;
  uint32_t rc = 0;
  {
    cs_lock guard(&pass_.lock());
    uint32_t first = 0, uidv = 0;
    rc = pass_.sess->GetUids(pass_.folder, static_cast<uint32_t>(items_.size()), first, uidv);
    if (ZV_FAILED(rc))
      push_step(rc, "GetUids", pass_.function);
    else
      rc = place(first);
  }
  discard();  // what was not placed
  return rc;
}

uint32_t store_download(folder_pass &pass, const char *text, uint32_t length,
                        const std::string &remote_id, uint32_t flags, bool receipt_naming,
                        store_outcome &outcome) {
  download_batch batch(pass);
  uint32_t rc = batch.add(text, length, remote_id, flags, receipt_naming, outcome);
  if (rc) return rc;
  rc = batch.commit();
  if (rc) outcome = store_outcome::kFailed;
  return rc;
}

}  // namespace sync_store
