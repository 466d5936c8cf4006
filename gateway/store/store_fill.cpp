// imapbox::fill: loading one mailbox from its folder, and resolving message paths.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "fs/folder_handle.h"
#include "jlog/jlog.h"
#include "store/attr_file.h"
#include "store/flag_journal.h"
#include "store/folder_scan.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "store/side_index.h"
#include "store/slices.h"
#include "store/store_text.h"
#include "zcom_base.h"

std::string resolve_message_path(const std::string &side_file, const std::string &recorded) {
  if (recorded.empty()) return {};
  if (store_text::exists(recorded)) return recorded;
  // The store was moved: find the recorded tail below an ancestor of the side file's folder
  // (the message file may sit in another folder of the same user after a RENAME).
  const auto tail = store_text::split_path(recorded);
  std::string folder = side_file.substr(0, side_file.find_last_of("/\\"));
  for (size_t depth = 0; depth < 8 && depth < tail.size(); ++depth) {
    std::string candidate = folder;
    for (size_t i = tail.size() - depth - 1; i < tail.size(); ++i) candidate += "/" + tail[i];
    if (store_text::exists(candidate)) return candidate;
    const size_t cut = folder.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0) break;
    folder.resize(cut);
  }
  return {};
}

namespace {

const char *const kFill = "imapbox::fill";
// The index is written anew at load once it holds this many lines more than twice the files.
constexpr size_t kIndexSlack = 256;

// A new attr file in place of one that cannot be parsed. The uid validity is taken from the
// clock so that a client's cache of the old one is not trusted; next uid is raised above the
// loaded records by the caller.
uint32_t replace_damaged_attr(const std::string &attr) {
  if (store_text::set_aside(attr, ".damaged", "Damaged attr file set aside").empty())
    return 0x80004005u;
  conf_file cf;
  uint32_t uidv = static_cast<uint32_t>(std::time(nullptr));
  if (uidv == 0) uidv = 1;
  uint32_t rc = attr_file::put_deleted(cf, 0);
  if (!ZV_FAILED(rc)) rc = attr_file::put_nuid(cf, 1);
  if (!ZV_FAILED(rc)) rc = attr_file::put_uidv(cf, uidv);
  if (!ZV_FAILED(rc)) rc = cf.Save(attr.c_str());
  return rc;
}

// The side file name's path in folder.
std::string side_path(std::string_view folder, std::string_view name) {
  std::string side;
  side.reserve(folder.size() + 1 + name.size());
  side.append(folder).append(1, '/').append(name);
  return side;
}

// Reads one side file into a record and its facts. 0, or the failed step's code with step
// named.
uint32_t read_side_file(const std::string &folder, std::string_view name, imapmes &m,
                        side_index::facts &f, const char *&step) {
  const std::string side = side_path(folder, name);
  m.set_side(folder, name);
  conf_file cf(side.c_str());
  uint32_t rc = static_cast<uint32_t>(cf.status);
  step = "conf_file::open";
  if (ZV_FAILED(rc)) return rc;
  // A side file whose message file is gone is lost, whatever else it lacks.
  const char *failed_step = "";
  const uint32_t facts_rc = side_file::read_facts(cf, f, failed_step);
  if (ZV_FAILED(facts_rc) && std::strcmp(failed_step, "cf.GetString(pathname)") == 0)
    return step = failed_step, facts_rc;
  const std::string message = resolve_message_path(side, f.pathname);
  jlvl(1024, "Message name: %s", message.c_str());
  if (message.empty()) {
    m.set_pathname(f.pathname);
    step = "GetFileAttributes[File not found?]";
    return 0xFFFFFFFFu;
  }
  m.assign(folder, name, message, f.internal_date);
  if (ZV_FAILED(facts_rc)) return step = failed_step, facts_rc;
  m.size = f.size;
  m.uid = f.uid;
  // The flags the journal holds for it win over the file's key.
  m.flags = f.flags;
  side_file::get_flags(cf, &m.flags);
  jlvl(1024, "Internal date: %s", f.internal_date.c_str());
  return 0;
}

// Where a trusted record's message file is: kListed when the recorded path sits in the
// folder and is in its listing (looked for first beside the side file at index at, where a
// message's own file sorts), kUnlisted when it sits in the folder and is not, kElsewhere
// when it names another folder (then found as resolve_message_path finds it).
enum class place { kListed, kUnlisted, kElsewhere };
place message_place(const std::string &folder, const zv::name_list &names, size_t at,
                    const std::string &recorded) {
  if (recorded.size() <= folder.size() + 1 || recorded.compare(0, folder.size(), folder) != 0 ||
      recorded[folder.size()] != '/')
    return place::kElsewhere;
  const std::string_view name = std::string_view(recorded).substr(folder.size() + 1);
  if (name.find('/') != std::string_view::npos) return place::kElsewhere;
  if (at > 0 && names[at - 1] == name) return place::kListed;
  return std::binary_search(names.begin(), names.end(), name) ? place::kListed : place::kUnlisted;
}

// A record from the index's facts of a side file (names[at]) that is as the index recorded
// it.
bool record_from_index(const std::string &folder, const zv::name_list &names, size_t at,
                       const side_index::facts &f, imapmes &m) {
  const std::string_view name = names[at];
  switch (message_place(folder, names, at, f.pathname)) {
    case place::kListed:
      m.assign(folder, name, f.pathname, f.internal_date);
      break;
    case place::kUnlisted:
      return false;  // read as before, which sets it aside
    case place::kElsewhere: {
      const std::string side = side_path(folder, name);
      const std::string message = resolve_message_path(side, f.pathname);
      if (message.empty()) return false;
      m.assign(folder, name, message, f.internal_date);
      break;
    }
  }
  m.size = f.size;
  m.uid = f.uid;
  m.flags = f.flags;
  flag_journal::lookup_in(folder, name, m.uid, &m.flags);
  return true;
}

// The visible side files' entries, each one a place in the index's snapshot (a record made
// from it) or, with kFresh set, a place among the side files read anew.
constexpr uint32_t kFresh = 1u << 31;

// The entries of the visible side files as the index is to hold them: those of the snapshot
// with the message file and date of their records (the records in order belong to visible in
// order), the fresh ones as read.
std::vector<side_index::entry> whole_entries(std::vector<side_index::entry> others,
                                             const std::vector<uint32_t> &visible,
                                             const side_index::snapshot &index,
                                             const std::deque<side_index::entry> &fresh,
                                             const std::list<imapmes> &records) {
  others.reserve(others.size() + visible.size());
  auto record = records.begin();
  for (size_t i = 0; i < visible.size(); ++i, ++record) {
    if (visible[i] & kFresh) {
      others.push_back(fresh[visible[i] & ~kFresh]);
      continue;
    }
    side_index::entry &e = others.emplace_back();
    index.entry_at(visible[i], e);
    e.f.pathname = record->pathname();
    e.f.internal_date = record->InternalDate();
  }
  return others;
}

// The status of a visible side file as the load found it (have: its stat succeeded).
struct side_stat {
  side_index::stamp st;
  bool have = false;
};

// The status of each visible side file as the load found it, in the order of the visible
// side files: with kMatched set, the place in the index of an entry whose side file the
// parse stat'ed and found as recorded; else the place of its stat among those taken after
// the listing.
struct side_stats {
  static constexpr uint32_t kMatched = 1u << 31;
  std::vector<side_stat> taken;
  std::vector<uint32_t> of;
};

// A folder whose index is at least kIndexBytesApart long is surveyed on several threads:
// the index is parsed on threads of their own while the folder is listed, and the side files
// it records are stat'ed as their lines are parsed. A folder with at least kSplitFrom visible
// side files not stat'ed that way has them stat'ed in slices after the listing. Below these
// sizes a thread costs more than it saves.
constexpr size_t kSplitFrom = 2048;
constexpr int64_t kIndexBytesApart = 512 * 1024;

// The index parsed and the side files it records stat'ed as their lines are parsed, relative
// to the folder, whose listing has begun: every stat is taken after the folder's times the
// listing's proof rests on.
void parse_and_stat(const std::string &folder, side_index::snapshot &index) {
  zv::folder_handle handle;
  index.load(folder, handle.open(folder) == 0 ? &handle : nullptr);
}

// What the load reads of a folder before it believes anything: the listing, the index and
// the status of each visible side file (visible: their places in the listing, ascending;
// stats: theirs, in the same order), each stat taken after the listing began. 0 or the
// error of listing the folder (then nothing else is read).
uint32_t survey(const std::string &folder, zv::folder_listing &listing, side_index::snapshot &index,
                std::vector<size_t> &visible, side_stats &stats) {
  std::thread beside;
  struct ::stat ist;
  const bool large =
      zv::stat_path(side_index::index_path(folder), ist) && ist.st_size >= kIndexBytesApart;
  uint32_t rc = listing.begin(folder);
  if (rc != 0) return rc;
  if (large) {
    try {
      beside = std::thread(parse_and_stat, std::cref(folder), std::ref(index));
    } catch (const std::system_error &) {
      // parsed below, and the side files stat'ed after the listing
    }
  }
  rc = listing.read_names();
  const bool parsed_beside = beside.joinable();
  if (parsed_beside) beside.join();
  if (rc != 0) return rc;
  if (!parsed_beside) index.load(folder);
  const zv::name_list &names = listing.names();
  const size_t sides =
      static_cast<size_t>(std::count_if(names.begin(), names.end(), [](std::string_view n) {
        return store_text::ends_with(n, ".eml.hdr");
      }));
  visible.reserve(sides);
  stats.of.reserve(sides);
  // The side files not found as recorded by the parse's stats: those the index does not
  // record, those changed, or whose stat failed.
  std::vector<size_t> left;
  for (size_t at = 0; at < names.size(); ++at) {
    if (!store_text::ends_with(names[at], ".eml.hdr")) continue;
    const size_t place = index.place_of(names[at]);
    if (place != side_index::snapshot::npos && index.matched_at(place)) {
      stats.of.push_back(side_stats::kMatched | static_cast<uint32_t>(place));
    } else {
      stats.of.push_back(static_cast<uint32_t>(left.size()));
      left.push_back(visible.size());
    }
    visible.push_back(at);
  }
  stats.taken.resize(left.size());
  slices::run(left.size(), left.size() < kSplitFrom ? 1 : slices::kMaxThreads,
              [&](size_t begin, size_t end) {
                for (size_t k = begin; k < end; ++k) {
                  struct ::stat st;
                  if (listing.stat_listed(visible[left[k]], st))
                    stats.taken[k] = {side_index::stamp_of(st), true};
                }
              });
  return 0;
}

// The place of the index entry of the k-th visible side file (name) when it is trusted: as
// recorded (by the parse's stat, or by st when stat'ed after the listing) and sealed after
// its change; npos otherwise. st receives the side file's status when it is known (have).
size_t trusted_place(const side_index::snapshot &index, std::string_view name,
                     const side_stats &stats, size_t k, side_stat &st) {
  constexpr size_t npos = side_index::snapshot::npos;
  const uint32_t of = stats.of[k];
  if (of & side_stats::kMatched) {
    const size_t place = of & ~side_stats::kMatched;
    st = {index.stamp_at(place), true};
    return index.sealed_after_change_at(place) ? place : npos;
  }
  st = stats.taken[of];
  if (!st.have) return npos;
  const size_t place = index.place_of(name);
  return place != npos && index.sealed_after_change_at(place) && index.stamp_at(place) == st.st
             ? place
             : npos;
}

// Side files of the listing read through the folder's index: those the index holds as they
// are come from it, the others are read and their records appended to the index (in place,
// so the folder's entries do not change); the index is written anew when it holds many more
// lines than files. Failed ones are set aside.
// kept: what the synchronisation pass that follows reads of the visible side files, when the
// whole listing was loaded without a write to the folder (folder_scan).
void read_side_files(const std::string &folder, const zv::folder_listing &listing,
                     const side_index::snapshot &index, const std::vector<size_t> &visible_at,
                     const side_stats &stats, std::list<imapmes> &records, uint32_t limit,
                     std::vector<folder_scan::side> &kept) {
  const zv::name_list &names = listing.names();
  // The visible side files' entries (see kFresh; the fresh ones in a deque, so that they
  // stay where they are) and what the pass reads of each.
  std::vector<uint32_t> visible;
  std::vector<folder_scan::side> sides;
  std::deque<side_index::entry> fresh;
  std::vector<side_index::entry> others;
  visible.reserve(visible_at.size());
  sides.reserve(visible_at.size());
  side_index::entry recorded;  // the entry read from the snapshot, its strings reused
  size_t k = 0;                // the next visible side file
  for (size_t at = 0; at < names.size(); ++at) {
    const std::string_view name = names[at];
    if (k == visible_at.size() || visible_at[k] != at) {
      if (const side_index::entry *e = index.carried(name)) others.push_back(*e);
      continue;
    }
    side_stat ss;
    const size_t place = trusted_place(index, name, stats, k++, ss);
    imapmes m;
    const side_index::facts *f = nullptr;
    if (place != side_index::snapshot::npos) {
      index.entry_at(place, recorded);
      if (record_from_index(folder, names, at, recorded.f, m)) {
        visible.push_back(static_cast<uint32_t>(place));
        f = &recorded.f;
      }
    }
    if (f == nullptr) {
      m = imapmes();
      side_index::facts read;
      const char *step = "";
      const uint32_t rc = read_side_file(folder, name, m, read, step);
      if (ZV_FAILED(rc)) {
        // Never lost on a guess: the file is kept under another name and the load goes on.
        store_text::push_step(rc, step, kFill);
        const std::string side = m.fname(), message = m.pathname();
        ZMSTACK_Write(1, 0xE0640009u, message.empty() ? side.c_str() : message.c_str());
        store_text::set_aside(side, rc == 0xFFFFFFFFu ? ".lost" : ".damaged",
                              "Side file set aside");
        continue;
      }
      if (!ss.have) continue;  // read, but its identity is not known: not recorded
      visible.push_back(kFresh | static_cast<uint32_t>(fresh.size()));
      side_index::entry &e = fresh.emplace_back();
      e.name = name;
      e.st = ss.st;
      e.f = std::move(read);
      f = &e.f;
    }
    sides.push_back({static_cast<uint32_t>(at), f->uid, f->flags, f->size, f->crflags,
                     f->has_entryid, folder_scan::entry_id(f->entryid)});
    records.push_back(std::move(m));
    if (records.size() > limit) return;  // a partial load leaves the index as it is
  }
  const size_t lines = index.lines();
  if (lines + fresh.size() > 2 * (visible.size() + others.size()) + kIndexSlack) {
    const uint32_t rc = side_index::rewrite(
        folder, whole_entries(std::move(others), visible, index, fresh, records));
    if (ZV_FAILED(rc)) store_text::push_step(rc, "write side-file index", kFill);
    return;  // the folder changed: a pass could not use what was seen before
  }
  if (!fresh.empty()) {
    const uint32_t rc =
        side_index::append(folder, std::vector<side_index::entry>(fresh.begin(), fresh.end()));
    if (ZV_FAILED(rc)) store_text::push_step(rc, "write side-file index", kFill);
  }
  kept = std::move(sides);
}

uint32_t write_uid(const std::string &side_file, uint32_t uid) {
  conf_file cf(side_file.c_str());
  uint32_t rc = static_cast<uint32_t>(cf.status);
  if (!ZV_FAILED(rc)) rc = side_file::put_uid(cf, uid);
  if (!ZV_FAILED(rc)) rc = cf.Save();
  return rc;
}

}  // namespace

uint32_t imapbox::fill(const std::string &folder, uint32_t limit) {
  jlvl(1, "mailbox: %s", folder.c_str());
  *this = imapbox();
  m_mailbox_folder = store_key(folder);
  const std::string attr = m_mailbox_folder + "/attr";

  conf_file cf(attr.c_str());
  uint32_t rc = static_cast<uint32_t>(cf.status);
  if (ZV_FAILED(rc) && rc != 0x80070020u && store_text::exists(attr)) {
    // The file is there but cannot be parsed: keep it aside and start a fresh one.
    if (ZV_FAILED(replace_damaged_attr(attr))) return rc;
    ZMSTACK_Clear(1 | 2);
    rc = cf.open(attr.c_str());
  }
  if (ZV_FAILED(rc)) return rc;
  uint32_t deleted = 0;
  if (ZV_FAILED(rc = attr_file::get_deleted(cf, &deleted))) {
    store_text::push_step(rc, "cf.GetULONG(deleted)", kFill);
    return rc;
  }
  if (deleted != 0) return kStoreMailboxDeleted;
  if (ZV_FAILED(rc = attr_file::get_nuid(cf, &next_uid))) {
    store_text::push_step(rc, "cf.GetULONG(nuid)", kFill);
    return rc;
  }
  if (ZV_FAILED(rc = attr_file::get_uidv(cf, &uid_validity))) {
    store_text::push_step(rc, "cf.GetULONG(uidv)", kFill);
    return rc;
  }

  // The side files take the flags recorded in the folder's journal; a journal that cannot be
  // folded stays, and the records read below still see it.
  if (ZV_FAILED(rc = flag_journal::fold(m_mailbox_folder)))
    store_text::push_step(rc, "fold flag journal", kFill);
  folder_scan::scan seen;
  side_index::snapshot index;
  std::vector<size_t> visible;
  side_stats stats;
  // A folder that cannot be listed is not empty: its load fails, nothing of it written.
  if (ZV_FAILED(rc = survey(m_mailbox_folder, seen.listing, index, visible, stats))) {
    store_text::push_step(rc, "list folder", kFill);
    return rc;
  }
  // The records are built in list nodes, which become the mailbox's list as they are: no
  // vector of them beside it. What the survey read is dropped as soon as it has served.
  std::list<imapmes> records;
  read_side_files(m_mailbox_folder, seen.listing, index, visible, stats, records, limit,
                  seen.sides);
  index.clear();
  visible = std::vector<size_t>();
  stats = side_stats();
  seen.listing.close_handle();
  // Kept for the pass that follows; it proves for itself that the folder is unchanged.
  if (!seen.sides.empty() && seen.listing.unchanged())
    folder_scan::keep(m_mailbox_folder, std::move(seen));
  if (records.empty()) {
    jlvl(1, "No messages found");
    if (next_uid == 0 || uid_validity == 0) {
      if (next_uid == 0) next_uid = 1;
      if (uid_validity == 0) uid_validity = 1;
      attr_file::put_nuid(cf, next_uid);
      attr_file::put_uidv(cf, uid_validity);
      cf.Save();
    }
    return 0;
  }

  // Uids must be unique and below next uid: a record with uid 0 or a uid already taken
  // (left by an interrupted move) gets a new one above every other.
  const auto by_uid = [](const imapmes &a, const imapmes &b) { return a.uid < b.uid; };
  if (!std::is_sorted(records.begin(), records.end(), by_uid)) records.sort(by_uid);
  const uint32_t highest = records.back().uid;
  bool attr_changed = false;
  if (next_uid <= highest) {
    next_uid = highest == 0xFFFFFFFFu ? highest : highest + 1;
    attr_changed = true;
  }
  if (next_uid == 0) next_uid = 1, attr_changed = true;
  if (uid_validity == 0) uid_validity = 1, attr_changed = true;
  // In uid order a taken uid is the one of the record before; new ones lie above them all.
  bool need_renumber = false, renumbered = false;
  uint32_t previous = 0;
  for (auto &m : records) {
    const uint32_t loaded = m.uid;
    if (loaded == 0 || loaded == previous) {
      if (next_uid == 0xFFFFFFFFu) {
        need_renumber = true;
        break;
      }
      m.uid = next_uid++;
      attr_changed = renumbered = true;
      if (const uint32_t wrc = write_uid(m.fname(), m.uid); ZV_FAILED(wrc))
        store_text::push_step(wrc, "write uid", kFill);
    }
    previous = loaded;
  }
  if (renumbered) records.sort(by_uid);  // stable: equal uids keep their order
  for (const auto &m : records) total_size += m.size;
  m_messages = std::move(records);
  message_count = m_messages.size();
  if (attr_changed && !need_renumber) {
    attr_file::put_nuid(cf, next_uid);
    attr_file::put_uidv(cf, uid_validity);
    if (ZV_FAILED(rc = cf.Save())) store_text::push_step(rc, "Save(attr)", kFill);
  }
  if (need_renumber) {
    cf.Save();
    if (ZV_FAILED(rc = renumber_mailbox(m_mailbox_folder, *this))) return rc;
  }
  return kStoreLoaded;
}
