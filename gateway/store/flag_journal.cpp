// The per-folder flag journal: records, the in-memory state of each folder's journal, appends,
// compaction and folding.
#include "store/flag_journal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "fs/file_ops.h"
#include "store/imap_store.h"
#include "store/store_text.h"
#include "zcom_base.h"
#include "zcom_conf.h"

namespace flag_journal {
namespace {

constexpr uint32_t kFileNotFound = 0x80070002u;
constexpr uint32_t kShorterThanKnown = 0x8007000Du;
// Longest journal read: far above what compaction lets it reach (about 40 bytes a record).
constexpr size_t kMaxJournalBytes = 64u << 20;
// Longest side-file name a record may carry.
constexpr size_t kMaxNameBytes = 1024;
// Compaction starts once the records exceed twice the side files named plus this many.
constexpr size_t kCompactSlack = 4096;
constexpr size_t kHexDigits = 8;
constexpr size_t kCrcTail = 1 + kHexDigits;  // " <crc>"

bool read_hex(std::string_view text, uint32_t &value) {
  if (text.size() != kHexDigits) return false;
  value = 0;
  for (char ch : text) {
    uint32_t d;
    if (ch >= '0' && ch <= '9')
      d = static_cast<uint32_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
      d = static_cast<uint32_t>(ch - 'a' + 10);
    else
      return false;
    value = value << 4 | d;
  }
  return true;
}

bool name_ok(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         name.find_first_of(std::string_view("\r\n\0/\\", 5)) == std::string_view::npos;
}

// One line without its newline: a record when every field and the crc are right.
bool parse_line(std::string_view line, parsed_record &r) {
  constexpr size_t kHead = 2 * (kHexDigits + 1);  // "<uid> <flags> "
  if (line.size() < kHead + 1 + kCrcTail) return false;
  const std::string_view body = line.substr(0, line.size() - kCrcTail);
  uint32_t crc = 0;
  if (line[body.size()] != ' ' || !read_hex(line.substr(body.size() + 1), crc)) return false;
  if (crc != store_text::crc32(body)) return false;
  if (body[kHexDigits] != ' ' || body[kHead - 1] != ' ') return false;
  if (!read_hex(body.substr(0, kHexDigits), r.uid) ||
      !read_hex(body.substr(kHexDigits + 1, kHexDigits), r.flags))
    return false;
  r.name.assign(body.substr(kHead));
  return name_ok(r.name);
}

struct latest_flags {
  uint32_t uid = 0;
  uint32_t flags = 0;
};

// Lets a side file's name be looked up as a view of a longer path, without a copy.
struct name_hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// What this process knows of one folder's journal: the file's identity when it was last
// read or written, the length of its valid part, and the last record of each side file.
struct folder_state {
  bool present = false;
  bool known_missing = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  uint64_t valid_end = 0;
  size_t records = 0;
  std::unordered_map<std::string, latest_flags, name_hash, std::equal_to<>> latest;

  bool same_file(const struct ::stat &st) const {
    return present && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
  void note_file(const struct ::stat &st) {
    present = true;
    dev = st.st_dev;
    ino = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
  }
  void add(const std::string &name, uint32_t uid, uint32_t flags) {
    latest[name] = latest_flags{uid, flags};
    ++records;
  }
};

std::mutex g_lock;
std::unordered_map<std::string, folder_state> g_folders;

std::string journal_path(const std::string &folder_key) { return folder_key + "/" + kFileName; }

void split(const std::string &side_file, std::string &folder_key, std::string &name) {
  const size_t cut = side_file.find_last_of("/\\");
  if (cut == std::string::npos) {
    folder_key = store_key(".");
    name = side_file;
    return;
  }
  folder_key = store_key(side_file.substr(0, cut));
  name = side_file.substr(cut + 1);
}

// Brings the state of a folder's journal up to the file as it is now (under g_lock). A
// journal this process found missing is not looked for again: only this process writes the
// store's journals, and every journal it makes goes through append_to_folder, which notes it.
uint32_t refresh(const std::string &folder_key, folder_state &state) {
  if (state.known_missing) return 0;
  const std::string path = journal_path(folder_key);
  struct ::stat st;
  if (!zv::stat_path(path, st)) {
    state = folder_state();
    state.known_missing = true;
    return 0;
  }
  if (state.same_file(st)) return 0;
  std::string text;
  const uint32_t rc = zv::read_file_stat(path, text, st);
  state = folder_state();
  if (rc == kFileNotFound) return 0;
  if (rc != 0) return rc;
  if (text.size() > kMaxJournalBytes) text.resize(kMaxJournalBytes);
  std::vector<parsed_record> records;
  state.valid_end = parse(text, records);
  for (const auto &r : records) state.add(r.name, r.uid, r.flags);
  state.note_file(st);
  return 0;
}

// Replaces the journal by one record per side file that is still there.
uint32_t compact(const std::string &folder_key, folder_state &state) {
  std::string text;
  std::map<std::string, latest_flags> kept;
  for (const auto &[name, last] : state.latest)
    if (store_text::exists(folder_key + "/" + name)) kept.emplace(name, last);
  for (const auto &[name, last] : kept) text += format_record(name, last.uid, last.flags);
  const std::string path = journal_path(folder_key);
  uint32_t rc = zv::write_file_atomic(path, text, 0600, zv::FileSync::kDeferred);
  if (rc != 0) return rc;
  state = folder_state();
  return refresh(folder_key, state);
}

uint32_t append_to_folder(const std::string &folder_key, const std::string &text,
                          const std::vector<parsed_record> &added) {
  folder_state &state = g_folders[folder_key];
  state.known_missing = false;  // an append looks at the file as it is
  uint32_t rc = refresh(folder_key, state);
  if (rc != 0) return rc;
  struct ::stat st;
  rc = zv::append_file_at(journal_path(folder_key), state.valid_end, text, st);
  if (rc == kShorterThanKnown) {
    // Replaced behind this process: read it again and append after what is there now.
    state = folder_state();
    if ((rc = refresh(folder_key, state)) != 0) return rc;
    rc = zv::append_file_at(journal_path(folder_key), state.valid_end, text, st);
  }
  if (rc != 0) {
    state = folder_state();  // read again next time: the tail may hold part of the text
    return rc;
  }
  for (const auto &r : added) state.add(r.name, r.uid, r.flags);
  state.valid_end += text.size();
  state.note_file(st);
  if (state.records > 2 * state.latest.size() + kCompactSlack) {
    // A failed compaction leaves the longer journal, which is as good.
    if (compact(folder_key, state) != 0) state = folder_state();
  }
  return 0;
}

struct fold_edit {
  uint32_t uid;
  uint32_t flags;
};

// Sets the flags of a whole side file that still carries the record's uid.
ResultCode put_flags_if_same_uid(ConfigNode *head, void *context) {
  const auto *edit = static_cast<const fold_edit *>(context);
  char text[16] = {};
  uint32_t len = sizeof(text);
  ResultCode rc = ZCONF_GetStringEx(head, "Message", "pathname", 0, nullptr, &len,
                                    ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY);
  if (rc == ZE_CONF_NO_SECTION || len == 0) return kFileNotFound;
  len = sizeof(text);
  rc = ZCONF_GetStringEx(head, "Message", "uid", ZCONF_TYPE_ULONG, text, &len,
                         ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY);
  char *end = nullptr;
  if (ZV_FAILED(rc) || std::strtoul(text, &end, 10) != edit->uid || *end != '\0')
    return kFileNotFound;
  return ZCONF_PutULONG(head, "Message", "flags", edit->flags);
}

}  // namespace

std::string format_record(const std::string &name, uint32_t uid, uint32_t flags) {
  char head[2 * (kHexDigits + 1) + 1];
  std::snprintf(head, sizeof(head), "%08x %08x ", uid, flags);
  std::string line = head + name;
  char tail[kCrcTail + 2];
  std::snprintf(tail, sizeof(tail), " %08x\n", store_text::crc32(line));
  return line + tail;
}

size_t parse(std::string_view text, std::vector<parsed_record> &out) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;
    parsed_record r;
    if (!parse_line(text.substr(pos, end - pos), r)) break;
    out.push_back(std::move(r));
    pos = end + 1;
  }
  return pos;
}

bool lookup(const std::string &side_file, uint32_t uid, uint32_t *flags) {
  std::string folder_key, name;
  split(side_file, folder_key, name);
  return lookup_in(folder_key, name, uid, flags);
}

bool lookup_in(const std::string &folder_key, std::string_view name, uint32_t uid,
               uint32_t *flags) {
  std::lock_guard<std::mutex> guard(g_lock);
  folder_state &state = g_folders[folder_key];
  if (refresh(folder_key, state) != 0) state = folder_state();
  const auto it = state.latest.find(name);
  if (it == state.latest.end() || it->second.uid != uid) return false;
  *flags = it->second.flags;
  return true;
}

uint32_t record(const std::vector<change> &changes) {
  std::map<std::string, std::pair<std::string, std::vector<parsed_record>>> by_folder;
  for (const auto &c : changes) {
    std::string folder_key, name;
    split(c.side_file, folder_key, name);
    if (!name_ok(name)) return 0x80070057u;
    auto &[text, added] = by_folder[folder_key];
    text += format_record(name, c.uid, c.flags);
    added.push_back(parsed_record{name, c.uid, c.flags});
  }
  std::lock_guard<std::mutex> guard(g_lock);
  for (const auto &[folder_key, batch] : by_folder) {
    const uint32_t rc = append_to_folder(folder_key, batch.first, batch.second);
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t fold(const std::string &folder) {
  const std::string folder_key = store_key(folder);
  std::lock_guard<std::mutex> guard(g_lock);
  folder_state &state = g_folders[folder_key];
  uint32_t rc = refresh(folder_key, state);
  if (rc != 0 || !state.present) return rc;
  for (const auto &[name, last] : state.latest) {
    fold_edit edit{last.uid, last.flags};
    const std::string side = folder_key + "/" + name;
    rc = ZCONF_UpdateFileEx(side.c_str(), &put_flags_if_same_uid, &edit, nullptr,
                            ZCONF_UPDATE_NO_SYNC);
    if (rc == kFileNotFound) {
      ZMSTACK_Clear(1 | 2);
      continue;
    }
    if (ZV_FAILED(rc)) return rc;
  }
  rc = zv::remove_file(journal_path(folder_key));
  if (rc == kFileNotFound) rc = 0;
  state = folder_state();
  state.known_missing = rc == 0;
  return rc;
}

}  // namespace flag_journal
