// The server side of one IMAP synchronisation: start, SELECT with the UIDVALIDITY check,
// flag changes, EXPUNGE, uploads and the check for an upload of an interrupted run.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "backends/sess/imap_sync_pass.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace imap_sync {
namespace {

std::string quoted(const std::string &name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// SELECT's arguments as the client sends them for the mailbox (quoted) on cli.
std::string select_text(const zvcli::IMAPCLI &cli, const std::string &quoted_name) {
  return quoted_name + (cli.condstore() ? " (CONDSTORE)" : "");
}

}  // namespace

uint32_t select_ahead(zvcli::IMAPCLI &cli, const std::string &srvname,
                      imap_parking::selected_ahead &out) {
  out = imap_parking::selected_ahead();
  const std::string name = quoted(srvname);
  std::vector<std::string> untagged;
  const uint32_t rc = cli.select(name, untagged, cli.condstore());
  if (ZV_FAILED(rc)) {
    ZMSTACK_Clear(3);
    return rc;
  }
  out.command = select_text(cli, name);
  out.untagged = std::move(untagged);
  return 0;
}

bool is_uid_text(const std::string &text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

uint32_t parse_uidvalidity(const std::vector<std::string> &untagged) {
  for (const auto &r : untagged) {
    size_t p = r.find("[UIDVALIDITY ");
    if (p == std::string::npos) continue;
    return static_cast<uint32_t>(std::strtoul(r.c_str() + p + 13, nullptr, 10));
  }
  return 0;
}

std::string header_key(const std::string &text) {
  size_t end = text.find("\r\n\r\n");
  size_t lf = text.find("\n\n");
  if (end == std::string::npos || (lf != std::string::npos && lf < end)) end = lf;
  std::string head = text.substr(0, end == std::string::npos ? text.size() : end);
  std::string out;
  out.reserve(head.size());
  for (char c : head)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

namespace {

// The account's parked connection when there is one to take, else a new client.
std::unique_ptr<zvcli::IMAPCLI> parked_or_new(const CfgParams *cfg, UserParams &user,
                                              imap_parking::lot *lot, bool &taken,
                                              imap_parking::selected_ahead &ahead) {
  if (lot)
    if (auto cli = lot->take(imap_parking::key_of(user), &ahead))
      return taken = true, std::move(cli);
  return std::make_unique<zvcli::IMAPCLI>(user.server.c_str(), user.username.c_str(),
                                          user.password.c_str(), user.port, cfg ? cfg->timeout : 15,
                                          cfg ? cfg->msg_size_limit : 0, user.usetlsin, nullptr);
}

}  // namespace

server_folder::server_folder(const CfgParams *cfg, UserParams &user, const smtpfolder &sf,
                             sync_store::folder_pass &pass, imap_parking::lot *lot)
    : own_(parked_or_new(cfg, user, lot, taken_over_, ahead_)),
      cli(*own_),
      cfg_(cfg),
      user_(user),
      sf_(sf),
      pass_(pass) {
  started_ = taken_over_;
}

uint32_t server_folder::ensure_started() {
  if (started_) return 0;
  uint32_t rc = cli.start();
  if (ZV_FAILED(rc)) {
    sync_store::push_step(rc, "imapcli.start", kFunction);
    return rc;
  }
  started_ = true;
  return 0;
}

int32_t server_folder::mailbox(std::string &out, bool push) {
  if (!sf_.srvname.empty()) {
    out = sf_.srvname;
    return 0;
  }
  int status = 0;
  out = host_to_utf7m(sf_.alias, status);
  if (status != 0) {
    jlvl(1, "%s: host_to_utf7m error: %s", sf_.alias.c_str(), out.c_str());
    if (push) {
      sync_store::push_step(static_cast<uint32_t>(status), "host_to_utf7m", kFunction);
      ZMSTACK_Write(1, sync_store::kFreeText, out.c_str());
    }
    return status;
  }
  return 0;
}

uint32_t server_folder::select(bool again) {
  if (selected_ && !again) return 0;
  // Nothing sent since the last SELECT: its answer is as fresh as a new one would be.
  if (selected_ && cli.tag_counter() == selected_at_) return 0;
  uint32_t rc = ensure_started();
  if (rc) return rc;
  std::string name;
  int32_t st = mailbox(name, true);
  if (st != 0) return static_cast<uint32_t>(st);
  jlvl(8, "Selecting: %s", sf_.alias.c_str());
  std::vector<std::string> untagged;
  if (!selected_ && !ahead_.command.empty() && ahead_.command == select_text(cli, quoted(name))) {
    // Selected the same way before the connection was handed over, nothing heard since.
    untagged = std::move(ahead_.untagged);
  } else {
    rc = cli.select(quoted(name), untagged, cli.condstore());
  }
  ahead_ = imap_parking::selected_ahead();
  if (ZV_FAILED(rc)) {
    sync_store::push_step(rc, "imapcli.select", kFunction);
    return rc;
  }
  selected_ = true;
  selected_at_ = cli.tag_counter();
  exists_ = zvcli::get_exists(untagged);
  state_ = parse_folder_state(untagged, exists_);
  appended_since_select_ = 0;
  return check_uidvalidity(untagged);
}

uint32_t server_folder::check_uidvalidity(const std::vector<std::string> &untagged) {
  if (uidv_checked_) return 0;
  const uint32_t now = parse_uidvalidity(untagged);
  if (now == 0) return 0;  // a server without UIDVALIDITY: identifiers are all there is
  cs_lock guard(&pass_.lock());
  const uint32_t before = remembered_uidvalidity(pass_.folder);
  if (before != 0 && before != now) {
    sync_store::event_notice("UIDVALIDITY of server folder " + sf_.alias + " changed from " +
                             std::to_string(before) + " to " + std::to_string(now) +
                             "; local copies are matched again");
    uint32_t rc = rematch_local_copies(*this, pass_);
    if (rc) return rc;
  }
  uint32_t rc = before == now ? 0 : remember_uidvalidity(pass_.folder, now);
  if (rc) {
    sync_store::push_step(rc, "remember_uidvalidity", kFunction);
    return rc;
  }
  uidv_checked_ = true;
  return 0;
}

uint32_t server_folder::owner() {
  std::string name;
  if (mailbox(name, false) != 0) name.clear();
  return store_text::crc32(user_.server + "\n" + user_.username + "\n" + name);
}

namespace {

uint32_t store_flag(zvcli::IMAPCLI &cli, const std::string &uid, const char *change) {
  std::vector<std::string> untagged;
  uint32_t rc = cli.uid("STORE", uid + change, 0, untagged);
  if (rc == kOkAlone) {
    ZMSTACK_Clear(1);
    return 0;
  }
  if (ZV_FAILED(rc)) sync_store::push_step(rc, "imapcli.uid", kFunction);
  return rc;
}

}  // namespace

uint32_t server_folder::store_deleted(const std::string &uid) {
  return store_flag(cli, uid, " +FLAGS (\\Deleted)");
}

uint32_t server_folder::store_marked_deleted() {
  if (deleted_to_store_.empty()) return 0;
  std::vector<std::string> uids;
  uids.swap(deleted_to_store_);
  uint32_t rc = marks.save();
  if (rc) return sync_store::push_step(rc, "deleted.lst", kFunction), rc;
  rc = select(false);
  for (size_t i = 0; rc == 0 && i < uids.size(); ++i)
    if ((rc = store_deleted(uids[i])) == 0) marks.agree(uids[i]);
  // The agreements kept now, not only by the settle: a pass that ends before it (stopped, or
  // the server's list failed) would send the flags up again next pass, over a clear another
  // client made meanwhile. Lost with a power cut, they only send the flags once more.
  if (const uint32_t saved = marks.save())
    jlvl(2, "deleted marks of %s not kept: 0x%08X", sf_.alias.c_str(), saved);
  return rc;
}

uint32_t server_folder::store_undeleted(const std::string &uid) {
  return store_flag(cli, uid, " -FLAGS (\\Deleted)");
}

uint32_t server_folder::expunge_and_close() {
  std::vector<std::string> untagged;
  uint32_t rc = cli.expunge(untagged);
  if (rc == kOkAlone) {
    ZMSTACK_Clear(1);
    rc = 0;
  }
  if (ZV_FAILED(rc)) {
    sync_store::push_step(rc, "imapcli.expunge", kFunction);
    return rc;
  }
  cli.close();
  ZMSTACK_Clear(1);
  selected_ = false;
  return 0;
}

namespace {

constexpr size_t kMaxCandidates = 16;    // server messages of one size compared with an upload
constexpr size_t kMaxSameSize = 100000;  // uids of one size read from the server's SEARCH answer

bool same_text_but_cr(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '\r') ++i;
    while (j < b.size() && b[j] == '\r') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i++] != b[j++]) return false;
  }
}

// The uidnext of a noted "<uidvalidity> <uidnext>" when it is of this UIDVALIDITY, else 0.
uint32_t noted_uidnext(const std::string &from, uint32_t uidvalidity) {
  const size_t sp = from.find(' ');
  if (sp == std::string::npos || uidvalidity == 0) return 0;
  const std::string validity = from.substr(0, sp), next = from.substr(sp + 1);
  if (!is_uid_text(validity) || !is_uid_text(next) ||
      std::strtoul(validity.c_str(), nullptr, 10) != uidvalidity)
    return 0;
  const unsigned long value = std::strtoul(next.c_str(), nullptr, 10);
  return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

std::string server_folder::upload_from() const {
  if (state_.uidvalidity == 0 || state_.uidnext == 0) return {};
  // Each message stored took a uid of its own from uidnext on; a later one lies above them all.
  const uint64_t next = state_.uidnext + appended_since_select_;
  if (next > UINT32_MAX) return {};
  return std::to_string(state_.uidvalidity) + " " + std::to_string(next);
}

bool server_folder::already_uploaded(const std::string &text, const std::string &from,
                                     std::string &uid) {
  uid.clear();
  if (select(false) != 0) return false;
  const uint32_t floor = noted_uidnext(from, state_.uidvalidity);
  const std::string below = std::to_string(text.size() > 0 ? text.size() - 1 : 0);
  std::string criteria = "LARGER " + below + " SMALLER " + std::to_string(text.size() + 1);
  if (floor != 0) criteria = "UID " + std::to_string(floor) + ":* " + criteria;
  std::vector<std::string> untagged;
  uint32_t rc = cli.uid("SEARCH", criteria, 0, untagged);
  if (rc != 0) {
    ZMSTACK_Clear(1);
    return false;
  }
  std::vector<uint32_t> candidates;
  for (const auto &r : untagged) {
    if (r.compare(0, 9, "* SEARCH ") != 0) continue;
    for (size_t at = 9; at < r.size() && candidates.size() < kMaxSameSize;) {
      const size_t end = std::min(r.find(' ', at), r.size());
      const std::string one = r.substr(at, end - at);
      const uint32_t c = static_cast<uint32_t>(std::strtoul(one.c_str(), nullptr, 10));
      // "n:*" names the last message even below n.
      if (is_uid_text(one) && c >= floor) candidates.push_back(c);
      at = end + 1;
    }
  }
  // A copy another local message names (or one kept in this pass) is not this upload's: a
  // client may hold the same text twice, and this one then still has to go up. Such copies
  // are left out before the comparisons are counted: the uploads kept from the same APPEND
  // (all of one size when a client's messages look alike) must not push this one out of reach.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [this](uint32_t c) {
                                    const std::string one = std::to_string(c);
                                    return was_adopted(one) || claimed(one);
                                  }),
                   candidates.end());
  // Known where the upload went: it is among the first stored from there on, behind at most
  // the others of its APPEND (one batch), however many of its size came after it. Else newest
  // first: an upload a kill cut off is among the last messages the server stored, however many
  // older ones share its size.
  size_t limit = kMaxCandidates;
  if (floor != 0) {
    std::sort(candidates.begin(), candidates.end());
    limit += cfg_ && cfg_->sync_batch ? cfg_->sync_batch : 1;
  } else {
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
  }
  if (candidates.size() > limit) candidates.resize(limit);
  for (uint32_t c : candidates) {
    const std::string one = std::to_string(c);
    untagged.clear();
    rc = cli.uid("FETCH", one + " (BODY.PEEK[])", static_cast<uint32_t>(text.size()), untagged);
    if (rc != 0) {
      ZMSTACK_Clear(1);
      return false;
    }
    for (const auto &r : untagged) {
      std::string got, body;
      zvcli::parse_fetch_response(r, "UID", got);
      zvcli::parse_fetch_response(r, "BODY[]", body);
      if (got != one || !same_text_but_cr(body, text)) continue;
      uid = one;
      return true;
    }
  }
  return false;
}

bool server_folder::claimed(const std::string &uid) {
  if (!claimed_read_) {
    claimed_read_ = true;
    cs_lock guard(&pass_.lock());
    std::vector<std::string> names;
    if (zv::list_dir_sorted(pass_.folder, names) == 0) {
      for (const auto &name : names) {
        const size_t dot = name.rfind(".hdr");
        if (dot == std::string::npos) continue;
        const std::string tail = name.substr(dot);
        if (tail != ".hdr" && tail != ".hdr.hid" && tail != ".hdr.dlt") continue;
        const std::string path = pass_.folder + "/" + name;
        conf_file cf(path.c_str());
        std::string id;
        if (sync_store::conf_rc(static_cast<uint32_t>(cf.status)) == 0 &&
            sync_store::conf_rc(side_file::get_entryid(cf, id)) == 0)
          claimed_.insert(id);
      }
    }
    ZMSTACK_Clear(3);
  }
  return claimed_.count(uid) != 0;
}

bool server_folder::keep_upload(const std::string &eml, const std::string &uid, uint32_t flag_bits,
                                std::string &side, uint32_t &crflags) {
  if (uid.empty()) return false;
  const uint32_t rc = sync_store::adopt_upload(pass_, eml, uid, side, crflags);
  if (rc == 0) {
    adopted_.insert(uid);
    if (flag_bits & kFlagDeleted) marks.add(uid, mark_name(side));
    return true;
  }
  if (rc != sync_store::kNotFound)
    jlvl(1, "%s not kept as server uid %s: %08x", eml.c_str(), uid.c_str(), rc);
  ZMSTACK_Clear(3);
  return false;
}

std::vector<std::string> server_folder::appended_uids(size_t count) const {
  uint32_t validity = 0;
  std::vector<uint32_t> uids;
  if (state_.uidvalidity == 0 ||
      !zvcli::imap_append_uids(cli.last_completion(), validity, uids, count) ||
      validity != state_.uidvalidity || uids.size() != count)
    return {};
  std::vector<std::string> out;
  for (uint32_t u : uids) out.push_back(std::to_string(u));
  return out;
}

uint32_t server_folder::append(const std::string &flags, const std::string &date,
                               const std::string &text, std::string &uid) {
  uid.clear();
  std::string name;
  if (mailbox(name, false) != 0) return static_cast<uint32_t>(-1);
  std::vector<std::string> untagged;
  const uint32_t rc =
      cli.append(name, flags, date, static_cast<uint32_t>(text.size()), text.data(), untagged);
  if (rc == 0) {
    ++appended_since_select_;
    const auto uids = appended_uids(1);
    if (!uids.empty()) uid = uids.front();
  }
  return rc;
}

void server_folder::gather(upload u) {
  gathered_bytes_ += u.text.size();
  gathered_.push_back(std::move(u));
}

bool server_folder::upload_would_not_come_back(size_t size) const {
  const uint32_t limit = cfg_ ? cfg_->msg_size_limit : 0;
  return started_ && !cli.uidplus() && limit != 0 && size > limit;
}

bool server_folder::gathered_full() const {
  const uint32_t count = cfg_ && cfg_->sync_batch ? cfg_->sync_batch : 1;
  const uint64_t bytes = cfg_ ? cfg_->sync_batch_bytes : (8u << 20);
  return gathered_.size() >= count || gathered_bytes_ >= bytes;
}

uint32_t server_folder::append_gathered(std::vector<upload> &sent) {
  sent.clear();
  sent.swap(gathered_);
  gathered_bytes_ = 0;
  if (sent.empty()) return 0;
  // A run killed during the APPEND finds the notes and looks on the server first.
  uint32_t rc = notes_.flush();
  if (rc) {
    sync_store::push_step(rc, "Save(hdr)", kEntryFunction);
    return rc;
  }
  std::string name;
  if (mailbox(name, false) != 0) return static_cast<uint32_t>(-1);
  std::vector<zvcli::IMAPCLI::append_item> items;
  items.reserve(sent.size());
  for (const upload &u : sent) items.push_back({u.flags, u.date, u.text});
  std::vector<std::string> untagged;
  rc = cli.append_many(name, items, untagged);
  if (rc == 0) {
    appended_since_select_ += sent.size();
    const auto uids = appended_uids(sent.size());
    for (size_t i = 0; i < uids.size(); ++i) sent[i].uid = uids[i];
  }
  return rc;
}

namespace {

// FNV-1a over the text: a key for matching an upload with its download, not a check of it.
uint64_t text_hash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

void server_folder::remember_upload(const std::string &text, uint32_t flags,
                                    const std::string &date) {
  const upload_key key{text.size(), text_hash(text)};
  const uploaded_facts one{flags, date};
  add_upload_fact(uploads_, key, one);
  uploads_kept_ = true;
  // Not kept, the copy still comes down whole, with the flags and date of a download.
  if (const uint32_t rc = keep_upload_fact(pass_.folder, key, one, uploads_end_))
    jlvl(1, "%s: facts of an upload not kept: 0x%08X", pass_.folder.c_str(), rc);
}

void server_folder::load_uploads() {
  uploads_ = load_upload_facts(pass_.folder, uploads_end_);
  uploads_kept_ = uploads_end_ != 0;
}

void server_folder::uploads_downloaded() {
  if (!uploads_kept_) return;
  if (const uint32_t rc = drop_upload_facts(pass_.folder)) {
    jlvl(1, "%s: facts of the uploads not removed: 0x%08X", pass_.folder.c_str(), rc);
    return;
  }
  uploads_kept_ = false;
  uploads_end_ = 0;
}

const server_folder::uploaded_facts *server_folder::uploaded_copy(std::string_view text) const {
  // Most downloads follow no upload: the text is hashed only when an upload has its length.
  auto first = uploads_.lower_bound({text.size(), 0});
  if (first == uploads_.end() || first->first.first != text.size()) return nullptr;
  auto it = uploads_.find({text.size(), text_hash(text)});
  if (it == uploads_.end() || it->second.flags == kAmbiguousUpload) return nullptr;
  return &it->second;
}

}  // namespace imap_sync
