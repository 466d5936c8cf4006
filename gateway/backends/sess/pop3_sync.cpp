// POP3 synchronisation of one local folder: the local passes over tombstones, visible and
// hidden messages, then, for the account's INBOX only, the download of the messages the
// server lists and the folder does not hold yet. The server is never changed.
#include <string>
#include <vector>

#include "backends/client_codes.h"
#include "backends/pop3cli.h"
#include "backends/sess/smtp_sess.h"
#include "backends/sess/sync_store.h"
#include "core/cfg_params.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/find_handle.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/outbound_queue.h"
#include "store/side_file.h"
#include "store/side_index.h"
#include "zcom.h"

namespace {

constexpr char kFunction[] = "SMTPSess::SyncFolderPop3";
constexpr char kEntryFunction[] = "lpop3fmes C-tor";

using local_list = std::vector<lsyncfmes>;
using remote_list = std::vector<spop3fmes>;

bool stopping() { return ZSOCK_GetStop() != 0; }

std::string strip_suffix(const std::string &path, const std::string &suffix) {
  if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    return path.substr(0, path.size() - suffix.size());
  return path;
}

// A local entry of a POP3 folder. Without entryid a message of a Sent folder that carries
// no sender either is not one the gateway filed: it is removed when read.
int32_t read_lpop3fmes(lsyncfmes &entry, const std::string &path) {
  conf_file cf(path.c_str());
  bool has_entryid = false;
  if (sync_store::read_side_common(entry, cf, path, kEntryFunction, has_entryid) < 0)
    return entry.status;
  if (has_entryid) return 0;
  ZMSTACK_Clear(3);
  entry.status = 0;
  if (!path_has_component(path, "Sent")) return 0;
  std::string from;
  if (ZV_SUCCEEDED(outbound::get_sender(cf, from))) return 0;
  ZMSTACK_Clear(1);
  zv::remove_file(path);
  entry.m_bErased = 1;
  std::string eml;
  if (ZV_SUCCEEDED(side_file::get_pathname(cf, eml)) && !eml.empty())
    zv::remove_file(eml);
  ZMSTACK_Clear(3);
  return 0;
}

// The entry of a visible side file that the folder's index holds as it is and that names its
// server copy: taken without opening the file.
bool entry_from_index(const side_index::snapshot &index, const std::string &path,
                      lsyncfmes &entry) {
  struct ::stat st;
  if (!zv::stat_path(path, st) || !S_ISREG(st.st_mode)) return false;
  const side_index::facts *f = index.trusted(path.substr(path.find_last_of("/\\") + 1), st);
  if (!f || !f->has_entryid) return false;
  entry = lsyncfmes::settled(path, f->size, f->entryid, f->crflags);
  return true;
}

bool listed(const local_list &local, const std::string &id) {
  for (const lsyncfmes &entry : local)
    if (SameUid(entry.m_sUid, id)) return true;
  return false;
}

// Tombstones: those with a server identifier wait in the local list for the settlement; the
// others go at once (their message file too, except in INBOX, where the sweep takes it).
uint32_t tombstone_pass(sync_store::folder_pass &pass, bool inbox, local_list &local) {
  const auto files = zv::files_matching(pass.folder, "*.dlt");
  if (files.empty()) jlvl(1, "No deleted messages found");
  for (const std::string &path : files) {
    cs_lock guard(&pass.lock());
    lsyncfmes entry;
    if (read_lpop3fmes(entry, path) < 0) {
      sync_store::push_step(uint32_t(entry.status), kEntryFunction, kFunction);
      return uint32_t(entry.status);
    }
    if (!entry.m_sUid.empty()) {
      entry.m_bErased = 1;
      local.push_back(entry);
      continue;
    }
    zv::remove_file(path);
    pass.pos->ib.erase(strip_suffix(path, ".dlt"));
    if (!inbox) zv::remove_file(strip_suffix(path, ".hdr.dlt"));
  }
  return 0;
}

// Visible messages: the hide rule; the rest with a server copy joins the local list.
uint32_t visible_pass(sync_store::folder_pass &pass, local_list &local) {
  const auto files = zv::files_matching(pass.folder, "*.hdr");
  if (files.empty()) jlvl(1, "No local messages found");
  side_index::snapshot index;
  if (!files.empty()) {
    cs_lock guard(&pass.lock());
    index.load(pass.folder);
  }
  for (const std::string &path : files) {
    cs_lock guard(&pass.lock());
    lsyncfmes entry;
    if (!entry_from_index(index, path, entry) && read_lpop3fmes(entry, path) < 0) {
      sync_store::push_step(uint32_t(entry.status), kEntryFunction, kFunction);
      return uint32_t(entry.status);
    }
    if (entry.m_bErased) {
      pass.pos->ib.erase(path);
      continue;
    }
    if (sync_store::apply_hide_rule(pass, entry)) continue;
    if (!entry.m_sUid.empty()) local.push_back(entry);
  }
  return 0;
}

// Hidden messages: they keep their server copy known, and come back when the input rules
// no longer hide them.
uint32_t hidden_pass(sync_store::folder_pass &pass, local_list &local) {
  for (const std::string &path : zv::files_matching(pass.folder, "*.hid")) {
    cs_lock guard(&pass.lock());
    lsyncfmes entry;
    if (read_lpop3fmes(entry, path) < 0) {
      sync_store::push_step(uint32_t(entry.status), kEntryFunction, kFunction);
      return uint32_t(entry.status);
    }
    if (entry.m_bErased) {
      pass.pos->ib.erase(path);
      continue;
    }
    if (!entry.m_sUid.empty()) {
      jlvl(1, "listLPOP3FM.push_back; lpop3fm.m_sUid: %s", entry.m_sUid.c_str());
      local.push_back(entry);
    }
    const uint32_t rc = sync_store::apply_restore_rule(pass, entry);
    if (ZV_FAILED(rc)) return rc;
  }
  return 0;
}

// A message over the size limit is skipped; the event log hears of it once per run.
void note_oversized(pop3_oversized &oversized, const std::string &email, const std::string &id,
                    uint64_t size, bool cut) {
  if (!oversized.note(email, id, cut)) return;
  if (cut)
    sync_store::event_notice("Message " + id + " of " + email +
                             " is larger than the server announced (" + std::to_string(size) +
                             " bytes) and over the message size limit; it was not downloaded");
  else
    sync_store::event_notice("Message " + id + " of " + email + " (" + std::to_string(size) +
                             " bytes) is over the message size limit and was not downloaded");
}

// Outcome of the server part of a pass.
enum class server_pass { kDone, kStopped };

// How many commands may wait for their answers at once, and how many bytes of messages.
struct window {
  uint32_t count = 1;
  uint64_t bytes = 0;
};

// LIST and UIDL of messages from..count into remote, a window of commands at a time when the
// server allows pipelining. 0 or the pushed failure.
uint32_t list_messages(zvcli::POP3CLI &client, uint32_t from, uint32_t count, const window &w,
                       remote_list &remote, server_pass &result) {
  const uint32_t step = client.pipelining() ? w.count : 1;
  for (uint32_t j = from; j <= count;) {
    if (stopping()) return result = server_pass::kStopped, 0;
    const uint32_t last = count - j < step ? count : j + step - 1;
    uint32_t rc = 0;
    for (uint32_t k = j; k <= last && rc == 0; ++k) {
      rc = client.send_list(k);
      if (rc == 0) rc = client.send_uidl(k);
    }
    if (ZV_FAILED(rc)) return sync_store::push_step(rc, "pop3cli.list", kFunction), rc;
    for (; j <= last; ++j) {
      uint64_t size = 0;
      rc = client.read_list(j, size);
      if (ZV_FAILED(rc)) return sync_store::push_step(rc, "pop3cli.list", kFunction), rc;
      std::string id;
      rc = client.read_uidl(j, id);
      if (ZV_FAILED(rc)) return sync_store::push_step(rc, "pop3cli.stat", kFunction), rc;
      spop3fmes entry;
      entry.size = static_cast<int32_t>(size);
      entry.m_sUid = id;
      remote.push_back(entry);
    }
  }
  return 0;
}

// A message to download: its number in this session, LIST size and UIDL.
struct wanted_message {
  uint32_t n = 0;
  uint64_t size = 0;
  std::string id;
};

// RETR of the wanted messages, a window of them on the way at once when the server allows
// pipelining; each is stored as its answer is read and the downloads are committed in
// batches. resume: the number to go on from over a new session when an answer was cut off
// (the session is then lost), else 0. 0 or the failure.
uint32_t retrieve(sync_store::folder_pass &pass, zvcli::POP3CLI &client,
                  const std::vector<wanted_message> &wanted, const window &w,
                  pop3_oversized &oversized, uint32_t &resume, server_pass &result) {
  resume = 0;
  const uint32_t on_the_way = client.pipelining() ? w.count : 1;
  sync_store::download_batch batch(pass);
  std::vector<size_t> sent;  // indexes into wanted, oldest first
  size_t next = 0, oldest = 0;
  uint64_t bytes = 0;
  while (next < wanted.size() || oldest < sent.size()) {
    while (next < wanted.size() && sent.size() - oldest < on_the_way &&
           (oldest == sent.size() || bytes + wanted[next].size <= w.bytes)) {
      const wanted_message &m = wanted[next];
      uint32_t rc = client.send_retr(m.n, m.size);
      if (rc == zvcli::kSizeExceeded) {
        ZMSTACK_Clear(3);
        note_oversized(oversized, pass.email, m.id, m.size, false);
        ++next;
        continue;
      }
      if (ZV_FAILED(rc)) return rc;
      bytes += m.size;
      sent.push_back(next++);
    }
    if (oldest == sent.size()) break;
    const wanted_message &m = wanted[sent[oldest++]];
    bytes -= m.size;
    const char *data = nullptr;
    uint32_t length = 0;
    uint32_t rc = client.read_retr(data, length);
    if (rc == zvcli::kSecInsufficientMemory) {
      ZMSTACK_Clear(3);
      note_oversized(oversized, pass.email, m.id, m.size, true);
      // The rest of the cut-off answer is still arriving: the next messages come over a new
      // session. Each is named by its UIDL again there, so a numbering changed meanwhile by
      // another client only moves a message to the next pass.
      resume = m.n + 1;
      return batch.commit();
    }
    if (ZV_FAILED(rc)) {
      if (rc != zvcli::kConnProblems) sync_store::push_step(rc, "retr", kFunction);
      batch.commit();
      return rc;
    }
    sync_store::store_outcome outcome;
    rc = batch.add(data, length, m.id, kFlagRecent, false, outcome);
    if (ZV_FAILED(rc)) return rc;
    if (batch.size() >= w.count && (rc = batch.commit()) != 0) return rc;
    if (stopping()) {
      result = server_pass::kStopped;
      return batch.commit();
    }
  }
  return batch.commit();
}

// STAT, then LIST and UIDL of every message and RETR of the new ones. 0 or the failure.
uint32_t download(sync_store::folder_pass &pass, zvcli::POP3CLI &client, const local_list &local,
                  pop3_oversized &oversized, remote_list &remote, server_pass &result) {
  result = server_pass::kDone;
  uint32_t count = 0;
  uint64_t total = 0;
  uint32_t rc = client.stat(count, total);
  if (ZV_FAILED(rc)) return sync_store::push_step(rc, "pop3cli.stat", kFunction), rc;
  if (count > 0) jlvl(1, "Number of messages: %ld", long(count));
  window w;
  if (const CfgParams *cfg = pass.sess->cfg) {
    w.count = cfg->sync_batch ? cfg->sync_batch : 1;
    w.bytes = cfg->sync_batch_bytes;
  }
  for (uint32_t from = 1; from <= count;) {
    if ((rc = client.capa()) != 0) return sync_store::push_step(rc, "pop3cli.capa", kFunction), rc;
    remote.resize(from - 1);
    rc = list_messages(client, from, count, w, remote, result);
    if (rc || result == server_pass::kStopped) return rc;
    std::vector<wanted_message> wanted;
    for (uint32_t j = from; j <= count; ++j) {
      const spop3fmes &r = remote[j - 1];
      if (listed(local, r.m_sUid) || oversized.skipped(pass.email, r.m_sUid)) continue;
      wanted.push_back({j, static_cast<uint64_t>(static_cast<uint32_t>(r.size)), r.m_sUid});
    }
    uint32_t resume = 0;
    rc = retrieve(pass, client, wanted, w, oversized, resume, result);
    if (rc || result == server_pass::kStopped || resume == 0) return rc;
    client.quit();
    rc = client.start();
    if (ZV_FAILED(rc)) return sync_store::push_step(rc, "pop3cli.start", kFunction), rc;
    from = resume;
  }
  return 0;
}

// Tombstones whose message the server no longer lists are settled: file and record go.
void settle_tombstones(sync_store::folder_pass &pass, const local_list &local,
                       const remote_list &remote, bool &stopped) {
  for (const lsyncfmes &entry : local) {
    if (!entry.m_bErased) continue;
    bool on_server = false;
    for (const spop3fmes &r : remote) {
      if (stopping()) return void(stopped = true);
      if (SameUid(entry.m_sUid, r.m_sUid)) {
        on_server = true;
        break;
      }
    }
    if (on_server) continue;
    jlvl(1, "server copy not found, local copy marked erased: delete %s", entry.fname.c_str());
    cs_lock guard(&pass.lock());
    zv::remove_file(entry.fname);
    pass.pos->ib.erase(entry.fname);
  }
}

}  // namespace

uint32_t SMTPSess::SyncFolderPop3(UserParams &user, const std::string &local_folder) {
  uint32_t rc = 0;
  func_trace_ret trace(kFunction, 1, &rc);
  sync_store::folder_pass pass;
  rc = sync_store::prepare(*this, local_folder, user.email, kFunction, pass);
  if (ZV_FAILED(rc)) return rc;
  sync_store::remove_stale_prefetch(pass);
  const bool inbox =
      stricmp_strings(local_folder, cfg->users_folder + user.email + "/INBOX") == 0;
  local_list local;
  if (ZV_FAILED(rc = tombstone_pass(pass, inbox, local))) return rc;
  if (ZV_FAILED(rc = visible_pass(pass, local))) return rc;
  if (ZV_FAILED(rc = hidden_pass(pass, local))) return rc;
  if (!inbox) {
    jlvl(1, "This folder does not have a server counterpart to syncronize with");
    return rc = sync_store::kNotFound;
  }
  if (stopping()) return rc = 0;

  remote_list remote;
  {
    zvcli::POP3CLI client(user.server.c_str(), user.username.c_str(), user.password.c_str(),
                          user.port, cfg->timeout, cfg->msg_size_limit, user.usetlsin, nullptr);
    rc = client.start();
    if (ZV_FAILED(rc)) {
      sync_store::push_step(rc, "pop3cli.start", kFunction);
      return rc;
    }
    server_pass result = server_pass::kDone;
    rc = download(pass, client, local, pop3_oversized_, remote, result);
    if (ZV_FAILED(rc)) {
      RXPrintError(nullptr, ZMSTACK_LOG);
      return rc;
    }
    const uint32_t quit = client.quit();
    if (result == server_pass::kStopped) return rc = 0;
    if (ZV_FAILED(quit)) {
      sync_store::push_step(quit, "pop3cli.quit", kFunction);
      RXPrintError(nullptr, ZMSTACK_LOG);
      return rc = quit;
    }
  }
  bool stopped = false;
  settle_tombstones(pass, local, remote, stopped);
  if (stopped) return rc = 0;
  sync_store::orphan_sweep(pass);
  return rc = 0;
}
