// The side-file index of a mailbox folder: lines, the seal rule, reading, appends, rewrites.
#include "store/side_index.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>

#include "fs/file_ops.h"
#include "store/imap_store.h"
#include "store/side_index_lines.h"
#include "store/store_text.h"

namespace side_index {
namespace {

constexpr uint32_t kShorterThanKnown = 0x8007000Du;
// Longest text field of an entry, after unescaping.
constexpr size_t kMaxField = 4096;

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

bool unescape(std::string_view text, std::string &out) {
  if (text.size() > 3 * kMaxField) return false;
  if (text.find('%') == std::string_view::npos) {
    out.assign(text);
    return out.size() <= kMaxField;
  }
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::string_view code = text.substr(i + 1, 2);
    if (code == "25") out += '%';
    else if (code == "09") out += '\t';
    else if (code == "0D") out += '\r';
    else if (code == "0A") out += '\n';
    else return false;
    i += 2;
  }
  return out.size() <= kMaxField;
}

template <class T>
bool read_number(std::string_view text, T max, T &value) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (ULLONG_MAX - d) / 10) return false;  // past 64 bits (a wrap may look smaller)
    v = v * 10 + d;
  }
  if (v > static_cast<unsigned long long>(max)) return false;
  value = static_cast<T>(v);
  return true;
}

bool read_u32(std::string_view text, uint32_t &value) {
  return read_number<uint32_t>(text, 0xFFFFFFFFu, value);
}
bool read_i64(std::string_view text, int64_t &value) {
  return read_number<int64_t>(text, INT64_MAX, value);
}
bool read_nsec(std::string_view text, int64_t &value) {
  return read_number<int64_t>(text, 999999999, value);
}

bool name_ok(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name != "." && name != "..";
}

std::string with_crc(const std::string &body) {
  char tail[12];
  std::snprintf(tail, sizeof(tail), "\t%08x\n", store_text::crc32(body));
  return body + tail;
}

// True when a pathname field names the side file's own message file (a field with escapes is
// never taken for one).
bool beside_side_file(std::string_view field, std::string_view folder, std::string_view name) {
  return !folder.empty() && field.find('%') == std::string_view::npos &&
         store_text::beside_side_file(field, folder, name);
}

// The parse loop: on_sealed receives each sealed entry in order.
template <class OnSealed>
size_t parse_lines(std::string_view text, std::string_view folder, OnSealed on_sealed) {
  size_t pos = 0, sealed_end = 0;
  std::vector<sealed_entry> pending;
  std::vector<std::string_view> fields;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos || !lines::split_line(text.substr(pos, end - pos), fields))
      break;
    pos = end + 1;
    if (lines::is_seal(fields)) {
      int64_t seal_s = 0, seal_ns = 0;
      if (!lines::read_seal(fields, seal_s, seal_ns)) break;
      for (auto &e : pending) {
        e.seal_s = seal_s, e.seal_ns = seal_ns;
        on_sealed(e);
      }
      pending.clear();
      sealed_end = pos;
      continue;
    }
    sealed_entry e;
    if (!lines::parse_entry(fields, folder, e)) break;
    pending.push_back(std::move(e));
  }
  return sealed_end;
}

// What this process last wrote or read of a folder's index: the file's identity then and the
// length of its valid part, so that an append need not read the index again.
struct known_file {
  uint64_t ino = 0;
  int64_t size = 0, mtime_s = 0, mtime_ns = 0;
  uint64_t valid_end = 0;
  bool same(const struct ::stat &st) const {
    return ino == st.st_ino && size == st.st_size && mtime_s == st.st_mtim.tv_sec &&
           mtime_ns == st.st_mtim.tv_nsec;
  }
  void note(const struct ::stat &st, uint64_t end) {
    ino = st.st_ino;
    size = st.st_size;
    mtime_s = st.st_mtim.tv_sec;
    mtime_ns = st.st_mtim.tv_nsec;
    valid_end = end;
  }
};

std::mutex g_lock;
std::unordered_map<std::string, known_file> g_known;


// The valid length of the index as it is now: known, or found by reading it.
uint32_t valid_end_of(const std::string &path, uint64_t &end) {
  struct ::stat st;
  if (!zv::stat_path(path, st)) return end = 0, 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = g_known.find(path);
    if (it != g_known.end() && it->second.same(st)) return end = it->second.valid_end, 0;
  }
  std::string text;
  const uint32_t rc = zv::read_file_stat(path, text, st);
  if (rc != 0) return rc;
  end = parse_lines(std::string_view(text).substr(0, lines::kMaxIndexBytes), {},
                    [](sealed_entry &) {});
  return 0;
}

// Whether the index's time st is later than the change time of every entry's side file.
bool sealed_later(const struct ::stat &st, const std::vector<entry> &entries) {
  for (const entry &e : entries)
    if (!lines::before(e.st.ctime_s, e.st.ctime_ns, st.st_mtim.tv_sec, st.st_mtim.tv_nsec))
      return false;
  return true;
}

// Writes the entries and then their seal at offset end of path.
uint32_t write_sealed(const std::string &path, uint64_t end, const std::vector<entry> &entries) {
  // Written in pieces, so that a large folder's index is never held whole in memory.
  constexpr size_t kPiece = 64 * 1024;
  std::string text;
  struct ::stat st;
  uint32_t rc = 0;
  bool written = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    text += format_entry(entries[i]);
    if (text.size() < kPiece && i + 1 < entries.size()) continue;
    if ((rc = zv::append_file_at(path, end, text, st)) != 0) return rc;
    end += text.size();
    text.clear();
    written = true;
  }
  if (!written && (rc = zv::append_file_at(path, end, "", st)) != 0) return rc;
  if (!entries.empty() && !sealed_later(st, entries)) {
    // Written in the clock tick of a recorded change: the last entry once more (the last
    // entry of a name counts, and it is the same). The index's time was just read, so a
    // file system with fine-grained times gives this write a finer, later one, and the
    // entries are trusted from the next load on instead of being read again.
    const std::string again = format_entry(entries.back());
    if ((rc = zv::append_file_at(path, end, again, st)) != 0) return rc;
    end += again.size();
  }
  const std::string seal = format_seal(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if ((rc = zv::append_file_at(path, end, seal, st)) != 0) return rc;
  lines::remember(path, st, end + seal.size());
  return 0;
}

}  // namespace

namespace lines {

bool split_line(std::string_view line, std::vector<std::string_view> &fields) {
  const size_t tab = line.rfind('\t');
  if (tab == std::string_view::npos || line.size() - tab != 9) return false;
  uint32_t crc = 0;
  for (char c : line.substr(tab + 1)) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else return false;
    crc = crc << 4 | d;
  }
  const std::string_view body = line.substr(0, tab);
  if (crc != store_text::crc32(body)) return false;
  fields.clear();
  size_t pos = 0;
  while (true) {
    const size_t next = body.find('\t', pos);
    fields.push_back(body.substr(pos, next - pos));
    if (next == std::string_view::npos) return true;
    pos = next + 1;
  }
}

bool parse_entry(const std::vector<std::string_view> &f, std::string_view folder,
                 sealed_entry &out) {
  if (f.size() != kEntryFields || f[0] != "E") return false;
  uint32_t has_id = 0;
  entry &e = out.e;
  facts &x = e.f;
  stamp &s = e.st;
  const auto message = [&] {
    out.beside = beside_side_file(f[13], folder, e.name);
    if (!out.beside) return unescape(f[13], x.pathname);
    x.pathname.clear();
    return true;
  };
  return unescape(f[1], e.name) && name_ok(e.name) &&
         read_number<uint64_t>(f[2], UINT64_MAX, s.ino) && read_i64(f[3], s.bytes) &&
         read_i64(f[4], s.mtime_s) && read_nsec(f[5], s.mtime_ns) && read_i64(f[6], s.ctime_s) &&
         read_nsec(f[7], s.ctime_ns) && read_u32(f[8], x.uid) && read_u32(f[9], x.flags) &&
         read_u32(f[10], x.size) && read_u32(f[11], x.crflags) && read_u32(f[12], has_id) &&
         has_id <= 1 && (x.has_entryid = has_id == 1, true) && message() &&
         unescape(f[14], x.internal_date) && unescape(f[15], x.entryid) &&
         (x.has_entryid || x.entryid.empty());
}

bool read_seal(const std::vector<std::string_view> &fields, int64_t &sec, int64_t &nsec) {
  return read_i64(fields[1], sec) && read_nsec(fields[2], nsec);
}

void remember(const std::string &path, const struct ::stat &st, uint64_t valid_end) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_known[path].note(st, valid_end);
}

bool before(int64_t a_s, int64_t a_ns, int64_t b_s, int64_t b_ns) {
  return a_s < b_s || (a_s == b_s && a_ns < b_ns);
}

}  // namespace lines

std::string index_path(const std::string &folder) { return store_key(folder) + "/" + kFileName; }

stamp stamp_of(const struct ::stat &st) {
  stamp s;
  s.ino = st.st_ino;
  s.bytes = st.st_size;
  s.mtime_s = st.st_mtim.tv_sec;
  s.mtime_ns = st.st_mtim.tv_nsec;
  s.ctime_s = st.st_ctim.tv_sec;
  s.ctime_ns = st.st_ctim.tv_nsec;
  return s;
}

std::string format_entry(const entry &e) {
  const stamp &s = e.st;
  const facts &f = e.f;
  char numbers[256];
  std::snprintf(numbers, sizeof(numbers), "%llu\t%lld\t%lld\t%lld\t%lld\t%lld\t%u\t%u\t%u\t%u\t%d",
                static_cast<unsigned long long>(s.ino), static_cast<long long>(s.bytes),
                static_cast<long long>(s.mtime_s), static_cast<long long>(s.mtime_ns),
                static_cast<long long>(s.ctime_s), static_cast<long long>(s.ctime_ns), f.uid,
                f.flags, f.size, f.crflags, f.has_entryid ? 1 : 0);
  return with_crc("E\t" + escape(e.name) + "\t" + numbers + "\t" + escape(f.pathname) + "\t" +
                  escape(f.internal_date) + "\t" + escape(f.entryid));
}

std::string format_seal(int64_t sec, int64_t nsec) {
  char body[64];
  std::snprintf(body, sizeof(body), "S\t%lld\t%lld", static_cast<long long>(sec),
                static_cast<long long>(nsec));
  return with_crc(body);
}

size_t parse(std::string_view text, std::vector<sealed_entry> &out) {
  return parse_lines(text, {}, [&out](sealed_entry &s) { out.push_back(std::move(s)); });
}

std::vector<std::string_view> entry_names(std::string_view text) {
  text = text.substr(0, lines::kMaxIndexBytes);
  std::vector<std::string_view> names;
  // Room for lines of 64 bytes or more (an entry takes some 200): never moved as it fills,
  // and what is not filled takes no memory.
  names.reserve(text.size() / 64 + 1);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() >= 2 && line[0] == 'S' && line[1] == '\t') continue;
    if (line.size() < 2 || line[0] != 'E' || line[1] != '\t') break;
    const size_t tab = line.find('\t', 2);
    if (tab == std::string_view::npos) break;
    const std::string_view name = line.substr(2, tab - 2);
    names.push_back(name.find('%') == std::string_view::npos ? name : std::string_view());
  }
  return names;
}

uint32_t append(const std::string &folder, const std::vector<entry> &entries) {
  if (entries.empty()) return 0;
  const std::string path = index_path(folder);
  uint64_t end = 0;
  uint32_t rc = valid_end_of(path, end);
  if (rc != 0) return rc;
  rc = write_sealed(path, end, entries);
  if (rc == kShorterThanKnown) {
    // Replaced behind this process: append after what is there now.
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_known.erase(path);
    }
    if ((rc = valid_end_of(path, end)) == 0) rc = write_sealed(path, end, entries);
  }
  return rc;
}

uint32_t rewrite(const std::string &folder, const std::vector<entry> &entries) {
  const std::string path = index_path(folder);
  const std::string temp = path + ".tmp";
  uint32_t rc = write_sealed(temp, 0, entries);
  if (rc == 0) rc = zv::rename_replace(temp, path);
  if (rc != 0) {
    zv::remove_file(temp);
    std::lock_guard<std::mutex> guard(g_lock);
    g_known.erase(path);
    return rc;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto node = g_known.extract(temp);
  if (!node.empty()) {
    node.key() = path;
    g_known.insert_or_assign(path, node.mapped());
  }
  return 0;
}

}  // namespace side_index
