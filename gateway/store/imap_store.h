// The mailbox store: message records (`imapmes`), one mailbox in memory (`imapbox`), the
// mailbox registry `g_glelist` of `gle` entries with their folder locks, the scoped folder
// lock `syncmbox`, and uid allocation.
//
// On disk a mailbox is a folder holding "attr" ([status] deleted, [uids] nuid and uidv,
// [aliases] of the special folders), message files "*.eml" and their side files
// "*.eml.hdr" ([Message] pathname, InternalDate, size, uid, flags). Paths are the system's
// windows-1251 path text with "/" separators.
//
// Locking: the registry list is searched and changed only under gw::g_cs_glelist, which is
// never held while a folder lock is waited for. An entry's imapbox, attr file and side files
// are read and changed only under that entry's folder lock; its folder path, which lookups
// compare under the registry lock alone, is changed under both (put_mailbox). Entries are
// never removed while
// the program runs, so a position stays valid after the registry lock is released. Two folder
// locks are always taken through syncmbox_pair, which orders them by path.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zv {
class PendingSync;
}

// Message flag bits (side file [Message] flags and imapmes::flags).
constexpr uint32_t kFlagRecent = 1;
constexpr uint32_t kFlagSeen = 2;
constexpr uint32_t kFlagAnswered = 4;
constexpr uint32_t kFlagFlagged = 8;
constexpr uint32_t kFlagDeleted = 16;
constexpr uint32_t kFlagDraft = 32;
constexpr uint32_t kFlagMdnSent = 64;

// Result codes of the store.
constexpr uint32_t kStoreLoaded = 0x20740000;          // imapbox::fill loaded records
constexpr uint32_t kStoreMailboxDeleted = 0xE0740001;  // [status] deleted is not 0

namespace gw {
// The mailbox registry's lock (see Locking above).
extern std::recursive_mutex g_cs_glelist;
}  // namespace gw

// Process-wide counter in the names of message files made in mailbox folders; raised
// atomically before each use (the first name carries 1).
extern std::atomic<uint32_t> g_message_counter;

// One message of a mailbox. Its paths and date are kept compactly: the side file's folder once
// for every record of that folder, the side file's name, the message file's path only when it
// is not the side file's path without ".hdr", and a date of the usual form packed in a word.
// The accessors give back exactly the text that was set.
struct imapmes {
  uint32_t size = 0;
  uint32_t uid = 0;
  uint32_t flags = 0;
  uint32_t reserved1 = 0;  // two words for the back ends; 0 when loaded
  uint32_t reserved2 = 0;

  imapmes() = default;
  imapmes(const imapmes &other);
  // A record moved from is left empty (its lengths would otherwise describe text it no
  // longer holds).
  imapmes(imapmes &&other) noexcept;
  imapmes &operator=(const imapmes &other);
  imapmes &operator=(imapmes &&other) noexcept;
  ~imapmes() = default;

  // Full path of the side file.
  std::string fname() const;
  // [Message] pathname: the message file.
  std::string pathname() const;
  // [Message] InternalDate.
  std::string InternalDate() const;
  // The same, appended to out (no string made for each record in a loop).
  void append_fname(std::string &out) const;
  void append_pathname(std::string &out) const;
  // The side file's name, after its folder's last "/".
  std::string_view side_name() const { return {text_.get(), name_len_}; }

  void set_fname(std::string_view path);
  // The side file as folder + "/" + name.
  void set_side(std::string_view folder, std::string_view name);
  // All four at once (the side file as folder + "/" + name), as a load or a download makes
  // a record.
  void assign(std::string_view folder, std::string_view name, std::string_view message,
              std::string_view date);
  void set_pathname(std::string_view path);
  void set_InternalDate(std::string_view date);

 private:
  static constexpr uint32_t kDerived = 0xFFFFFFFFu;  // message_len_: the side path less ".hdr"
  static constexpr uint64_t kPackedBit = uint64_t{1} << 63;

  size_t message_stored() const { return message_len_ == kDerived ? 0 : message_len_; }
  size_t date_stored() const { return date_ & kPackedBit ? 0 : static_cast<size_t>(date_); }
  std::string_view message_text() const { return {text_.get() + name_len_, message_stored()}; }
  std::string_view date_text() const {
    return {text_.get() + name_len_ + message_stored(), date_stored()};
  }
  // True when message is the side file's path less ".hdr".
  static bool derived_form(const std::string *folder, std::string_view name,
                           std::string_view message);
  // Replaces paths and date (the parts may be views of the record's own text).
  void rebuild(const std::string *folder, std::string_view name, std::string_view message,
               std::string_view date);

  const std::string *folder_ = nullptr;  // shared by the records of a folder; null: no "/"
  std::unique_ptr<char[]> text_;         // side name, message path unless derived, date text
  uint64_t date_ = 0;                    // packed date (kPackedBit set), else the text's length
  uint32_t name_len_ = 0;
  uint32_t message_len_ = 0;
};

inline imapmes::imapmes(imapmes &&other) noexcept
    : size(other.size),
      uid(other.uid),
      flags(other.flags),
      reserved1(other.reserved1),
      reserved2(other.reserved2),
      folder_(std::exchange(other.folder_, nullptr)),
      text_(std::move(other.text_)),
      date_(std::exchange(other.date_, 0)),
      name_len_(std::exchange(other.name_len_, 0)),
      message_len_(std::exchange(other.message_len_, 0)) {}

inline imapmes &imapmes::operator=(imapmes &&other) noexcept {
  if (this == &other) return *this;
  size = other.size;
  uid = other.uid;
  flags = other.flags;
  reserved1 = other.reserved1;
  reserved2 = other.reserved2;
  folder_ = std::exchange(other.folder_, nullptr);
  text_ = std::move(other.text_);
  date_ = std::exchange(other.date_, 0);
  name_len_ = std::exchange(other.name_len_, 0);
  message_len_ = std::exchange(other.message_len_, 0);
  return *this;
}

// One mailbox in memory. A value type: copies are deep.
class imapbox {
 public:
  std::string m_mailbox_folder;
  std::list<imapmes> m_messages;  // ascending uid, compared unsigned
  uint32_t next_uid = 0;
  uint32_t uid_validity = 0;
  uint64_t message_count = 0;
  uint64_t total_size = 0;

  // Loads the mailbox from its folder (the caller holds its folder lock or runs alone):
  // kStoreLoaded when records were loaded, 0 when none, kStoreMailboxDeleted, or the failure
  // of the attr file. Unusable side files are set aside (renamed, recorded on stack 1), never
  // deleted; duplicate or missing uids are renumbered above the highest one and next uid is
  // kept above every loaded uid, so uids stay unique.
  uint32_t fill(const std::string &folder, uint32_t limit = 0xFFFFFFFF);
  // Inserts a copy in uid order (an equal uid goes after the existing ones). No counter
  // changes.
  void insert(const imapmes &record);
  // Counts a newly added message (total size) and inserts it with
  // \Recent set: a message new to the mailbox is recent until a session takes it.
  void add_new(const imapmes &record);
  // The records flagged \Recent, counted now, so never more than the records. In the shared
  // mailbox these are the messages no read-write session has been told of yet; in a
  // session's copy, the messages recent in that session.
  uint64_t recent_count() const;
  // The records without \Seen, counted now, so flag changes and expunges count at once.
  uint64_t unseen_count() const;
  // The 1-based message number of the first record without \Seen, 0 when there is none.
  uint64_t first_unseen() const;
  // Removes the first record whose side-file path or message path equals name (ASCII case
  // ignored), telling the removal notice (removal_notice.h) its message path; true when one
  // was removed. Counters stay.
  bool erase(const std::string &name);
  // Sets \Deleted in the first such record; true when one matched.
  bool mark_delete(const std::string &name);
  // Clears \Deleted in the first such record; true when one matched.
  bool unmark_delete(const std::string &name);
  // The record with that uid, or null.
  imapmes *find_uid(uint32_t uid);
  const imapmes *find_uid(uint32_t uid) const;
  // Uid of the last (highest) record; 0 for an empty list.
  uint32_t last_uid() const;
};

// One registered mailbox: its imapbox and its folder lock (re-entrant).
class gle {
 public:
  gle();
  gle(const gle &other);  // copies the imapbox; the copy gets a new lock
  gle &operator=(const gle &) = delete;
  ~gle();

  std::recursive_mutex &cs() { return *cs_; }

  int32_t loaded = 0;  // 1 when ib was loaded from the folder
  imapbox ib;

  using position = std::list<gle>::iterator;
  // The entry whose folder path equals path (see store_key), or the end position. The caller
  // holds g_cs_glelist.
  static position find(const std::string &path);

 private:
  std::unique_ptr<std::recursive_mutex> cs_;
};

// Never destroyed at exit (clear_glelist empties it at shutdown), so no entry outlives the
// debug log it writes to.
extern std::list<gle> &g_glelist;

// The form in which folder paths are compared in the registry: "\" read as "/", repeated
// separators joined, a trailing separator dropped. Letter case is kept: folder names on
// this system are case-sensitive, so two folders are never joined (INBOX is made canonical
// by the IMAP name mapping before a path is built).
std::string store_key(const std::string &path);

// True when the position is not the end and the entry has a folder path.
bool gle_valid(gle::position pos);
// Appends a copy of the entry; the caller holds g_cs_glelist.
gle::position add_gle(const gle &entry);
// Replaces the entry's mailbox with box and sets loaded; the caller holds the entry's folder
// lock (and may hold the registry lock). The swap takes the registry lock, so that a lookup
// never reads the folder path while it changes; the old records are freed after it.
void put_mailbox(gle &entry, imapbox &&box, int32_t loaded);
// Destroys every entry; once at program exit.
void clear_glelist();

// Scoped lock of one folder: finds or registers (empty, not loaded) its entry under the
// registry lock, releases that, then takes the folder lock.
class syncmbox {
 public:
  explicit syncmbox(const std::string &folder);
  ~syncmbox();
  syncmbox(const syncmbox &) = delete;
  syncmbox &operator=(const syncmbox &) = delete;
  gle::position pos() const { return pos_; }
  gle &entry() { return *pos_; }

 private:
  gle::position pos_;
};

// The folder locks of two folders, taken in the order of their keys (one lock when both
// name the same folder), so that two threads working in opposite directions cannot
// deadlock.
class syncmbox_pair {
 public:
  syncmbox_pair(const std::string &a, const std::string &b);
  syncmbox_pair(const syncmbox_pair &) = delete;
  syncmbox_pair &operator=(const syncmbox_pair &) = delete;

 private:
  std::unique_ptr<syncmbox> first_, second_;
};

// Finds or registers the folder's entry and loads it from the folder (under its folder
// lock), replacing what the entry held, so the registry keeps one loaded entry per folder.
// The result of imapbox::fill; on kStoreMailboxDeleted or a failure the entry is left empty
// and not loaded. pos receives the entry's position when given.
uint32_t load_mailbox(const std::string &folder, gle::position *pos = nullptr);

// Loads every mailbox folder (a folder with an attr file) below a user root into the
// registry. A folder that fails is recorded on stack 1 and skipped; the result is the number
// of folders that failed.
uint32_t load_user_store(const std::string &user_root);

// Uid allocation. Reads [uids] of folder/attr, gives count consecutive uids starting at
// first, stores the next uid and saves the attr file before returning: synced then, or, when
// pending is given, replaced without a sync and recorded there, and the caller flushes it
// before any of the uids is made known (after releasing the folder lock). The next uid on
// disk is thus never below a uid a client has seen, also after a power loss: loading keeps
// next uid above every side file, and the synced attr file covers uids whose messages have
// been expunged since. When the uids would
// run past 0xFFFFFFFF the mailbox is renumbered first (box's records get 1..n in uid order,
// their side files rewritten) and uid validity moves on (skipping 0), so no uid repeats
// under one uid validity. box may be null when the caller has no loaded mailbox; it is then
// loaded from the folder for a renumbering. The caller holds the folder lock.
uint32_t allocate_uids(const std::string &folder, imapbox *box, uint32_t count, uint32_t &first,
                       uint32_t &uid_validity, zv::PendingSync *pending = nullptr);
// Renumbers every record of box (and its side files) 1..n in uid order and stores nuid n+1
// and the next uid validity. The caller holds the folder lock.
uint32_t renumber_mailbox(const std::string &folder, imapbox &box);

// Message-file path as recorded in a side file, resolved against the store: the recorded
// path when it exists, else the same tail below an ancestor of the side file's folder (the
// store was moved). Empty when nothing is found.
std::string resolve_message_path(const std::string &side_file, const std::string &recorded);
