// The side-file index of a mailbox folder, "<folder>/sides.idx": what the store load and the
// synchronisation read from each side file (uid, flags, size, crflags, entryid, pathname,
// InternalDate), kept with the side file's identity (inode, length, modification and change
// times) as it was when those facts were read or written. Loading a folder of a thousand
// messages then stats each side file instead of opening and parsing it.
//
// The index is a cache, never the truth: a side file's facts are taken from it only while
// the file is exactly as recorded, and only when the record was sealed after the file's last
// change (see trusted()); every other side file is read as before and its record written
// again. A missing, damaged or foreign index is read as empty.
//
// Lines, each ending in "\t<crc>\n" (crc: 8 lower-case hex digits, CRC-32 of the line before
// the tab):
//   E <name> <ino> <bytes> <mtime s> <mtime ns> <ctime s> <ctime ns> <uid> <flags> <size>
//     <crflags> <has entryid> <pathname> <InternalDate> <entryid>     (fields tab-separated)
//   S <sec> <nsec>    a seal: the index file's modification time right after the entries
//                     before it were written
// Text fields escape "%", tab, CR and LF as %25, %09, %0D and %0A. Entries count only once a
// seal follows them; an entry is trusted only when its file's change time is earlier than its
// seal, so a change made in the same clock tick as the recorded one (which would leave the
// same times) is never hidden. The last entry of a name wins.
//
// Crash safety: appends are not synced. A line that is not whole or whose crc is wrong ends
// the index; entries after the last seal are ignored, and the next append cuts them off. A
// rewrite goes to a temporary file renamed over the index. A kill at any point leaves an
// index whose trusted entries are right, or one that is read as empty and rebuilt.
//
// Callers hold the folder lock of the folder whose index they read or write.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/folder_handle.h"
#include "store/pages.h"

namespace side_index {

constexpr char kFileName[] = "sides.idx";
// The index file of a folder: <folder>/sides.idx.
std::string index_path(const std::string &folder);

// The facts of one side file, its keys as written (flags without the flag journal).
struct facts {
  std::string pathname;
  std::string internal_date;
  uint32_t size = 0;
  uint32_t uid = 0;
  uint32_t flags = 0;
  uint32_t crflags = 0;  // 0 when the key is missing
  bool has_entryid = false;
  std::string entryid;
};

// The identity of a side file: what any write or replacement of it changes.
struct stamp {
  uint64_t ino = 0;
  int64_t bytes = 0;
  int64_t mtime_s = 0, mtime_ns = 0;
  int64_t ctime_s = 0, ctime_ns = 0;
  bool operator==(const stamp &o) const {
    return ino == o.ino && bytes == o.bytes && mtime_s == o.mtime_s && mtime_ns == o.mtime_ns &&
           ctime_s == o.ctime_s && ctime_ns == o.ctime_ns;
  }
};
stamp stamp_of(const struct ::stat &st);

// One side file (its name in the folder) with its identity and facts.
struct entry {
  std::string name;
  stamp st;
  facts f;
};

// Parsing and formatting, apart from the file.
std::string format_entry(const entry &e);
std::string format_seal(int64_t sec, int64_t nsec);
// An entry as parsed: sealed at seal_s/seal_ns.
struct sealed_entry {
  entry e;
  int64_t seal_s = 0, seal_ns = 0;
  // Set by a snapshot's parse when the message path is the side file's path less ".hdr":
  // e.f.pathname is then left empty until the entry is handed out.
  bool beside = false;
};
// Parses text up to the first line that is not whole and valid; out receives the sealed
// entries in order. Returns the length of the valid part that ends with a seal.
size_t parse(std::string_view text, std::vector<sealed_entry> &out);

// The names of the entry lines of an index text in order, up to the first line that is not
// an entry or a seal, without checking the lines. Where the parse agrees, its k-th entry has
// the k-th name. A name written escaped is given as an empty string.
std::vector<std::string_view> entry_names(std::string_view text);

// How a snapshot reads an index: a text at least split_from bytes long in up to `pieces`
// pieces (each from a line start) parsed on threads of their own, each piece read `chunk`
// bytes at a time, so that the index's text is never in memory whole. What is read is the
// same whatever these are (tests set them small).
struct reading {
  size_t split_from = 512 * 1024;
  unsigned pieces = 4;
  size_t chunk = 64 * 1024;
};

// The index of a folder as read once.
class snapshot {
 public:
  snapshot() = default;
  // Moved, never copied: the places point into the entries it holds.
  snapshot(const snapshot &) = delete;
  snapshot &operator=(const snapshot &) = delete;
  snapshot(snapshot &&) = default;
  snapshot &operator=(snapshot &&) = default;
  // Reads <folder>/sides.idx; a missing or unreadable file gives an empty snapshot. With a
  // folder handle (of the folder), the side file each entry names is stat'ed as its line is
  // parsed (see matched_at); the stats are taken after the call begins.
  void load(const std::string &folder, const zv::folder_handle *stat_names = nullptr,
            const reading &how = {});
  // As load, from the text and status of the folder's index read by the caller.
  void load_text(const std::string &folder, std::string_view text, const struct ::stat &st,
                 const reading &how = {});
  // The recorded facts of the side file name whose current status is st, when st is what the
  // record holds and the record was sealed after the file's change time; null otherwise. The
  // facts are made whole on the first call for a name and kept until clear().
  const facts *trusted(std::string_view name, const struct ::stat &st) const;
  // The recorded entry of name when it may be carried into a new index as it is: its stamp
  // was sealed after the file's change time (whether the file still matches it is checked
  // when it is used); null otherwise. Made whole as trusted() makes it.
  const entry *carried(std::string_view name) const;

  // The sealed entries by their place (0 .. entries() - 1; a name may recur), and the place
  // of the entry that counts for a name (npos when none).
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t entries() const { return all_.size(); }
  std::string_view name_at(size_t place) const { return all_[place]->name(); }
  size_t place_of(std::string_view name) const;
  // For a load that reads each entry once without keeping it whole: whether the entry at
  // place was sealed after its file's change time; its recorded stamp; whether the stat
  // taken by load() as its line was parsed gave that stamp (false when no stat was taken);
  // and the entry itself, written into out (whose strings are reused).
  bool sealed_after_change_at(size_t place) const { return all_[place]->sealed_after_change; }
  stamp stamp_at(size_t place) const { return all_[place]->stamp_of(); }
  bool matched_at(size_t place) const { return all_[place]->matched; }
  void entry_at(size_t place, entry &out) const;
  // Lines of the file (every entry, sealed or not) and the names with a sealed entry.
  size_t lines() const { return lines_; }
  size_t names() const { return names_; }
  // Forgets what was read.
  void clear();

  // A sealed entry as a snapshot holds it: its stamp and numbers (nanoseconds, below a
  // second, in 32 bits), whether its seal came after its file's change, and its text fields
  // unescaped, one after the other in a block of its piece's text store (the message path left
  // out when it is the side file's path less ".hdr", the date packed when it has the usual
  // form).
  struct held {
    uint64_t ino = 0;
    int64_t bytes = 0, mtime_s = 0, ctime_s = 0;
    uint32_t mtime_ns = 0, ctime_ns = 0;
    uint32_t uid = 0, flags = 0, size = 0, crflags = 0;
    const char *text = nullptr;
    uint64_t date = 0;  // the packed date, or 0 when its text is kept
    uint16_t name_len = 0, path_len = 0, date_len = 0, id_len = 0;
    bool has_entryid = false;
    bool beside = false;               // the message path is the side file's path less ".hdr"
    bool matched = false;              // load()'s stat of the side file gave its stamp
    bool sealed_after_change = false;  // set once its seal is read
    stamp stamp_of() const {
      return {ino, bytes, mtime_s, static_cast<int64_t>(mtime_ns), ctime_s,
              static_cast<int64_t>(ctime_ns)};
    }
    std::string_view name() const { return {text, name_len}; }
    std::string_view path() const { return {text + name_len, path_len}; }
    std::string_view date_text() const { return {text + name_len + path_len, date_len}; }
    std::string_view entryid() const { return {text + name_len + path_len + date_len, id_len}; }
  };
  // The entries of one piece of the index, kPerBlock to a block, and the blocks their text
  // is kept in: never moved once written (a held entry's text stays where it points, and
  // all_ points at the entries), and given back to the system whole by clear().
  struct part {
    static constexpr size_t kPerBlock = 512;
    std::vector<pages::block> entry_blocks;
    size_t count = 0;
    std::vector<pages::block> text_blocks;
    char *free_at = nullptr;  // in the last text block
    size_t free_left = 0;
    held &operator[](size_t k) const {
      return reinterpret_cast<held *>(entry_blocks[k / kPerBlock].get())[k % kPerBlock];
    }
    // A new entry at the end.
    held &add();
  };

 private:
  // Fills the lookup table from all_.
  void index_names();
  // The entry at place made whole, kept until clear().
  entry *whole(size_t place) const;

  // The folder whose index was read (message paths beside their side files are not kept).
  std::string folder_;
  // The sealed entries in file order (held in parts_, one per piece of the text parsed apart,
  // none of which grows once loaded), and the last one of each name by its name.
  std::vector<part> parts_;
  pages::array<held *> all_;
  // The last entry of each name: an open-addressed table of places in all_ (kEmpty where
  // none), a power of two at least twice the entries, probed linearly from the name's hash.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  size_t slot_of(std::string_view name) const;
  pages::array<uint32_t> slots_;
  size_t names_ = 0;
  size_t lines_ = 0;
  // Entries made whole for trusted() and carried(), by place.
  mutable std::unordered_map<size_t, entry> whole_;
};

// Adds entries at the end of the folder's index (created when missing) with their seal.
// 0, or the failure of the write (what was written is then ignored and cut off next time).
uint32_t append(const std::string &folder, const std::vector<entry> &entries);
// Replaces the folder's index by these entries and their seal. 0 or the failure.
uint32_t rewrite(const std::string &folder, const std::vector<entry> &entries);

}  // namespace side_index
