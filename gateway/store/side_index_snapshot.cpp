// A folder's side-file index read into a snapshot, and the lookups in it. A long index is
// read in pieces, each on a thread of its own and a chunk at a time, so that its text is
// never in memory whole; its entries are kept compactly (their text fields in blocks of the
// piece's own, the usual date packed, a message path beside its side file only marked).
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "fs/file_reader.h"
#include "store/packed_date.h"
#include "store/side_index.h"
#include "store/side_index_lines.h"
#include "store/slices.h"

namespace side_index {
namespace {

// Reads up to size bytes at offset into buf (got: how many, 0 at the end): 0 or the error.
using read_fn = std::function<uint32_t(uint64_t, char *, size_t, size_t &)>;

// A part's text blocks: the fields of one entry (at most four of 4096 bytes) fit in one.
constexpr size_t kBlock = 64 * 1024;
// Where a piece looks for its first line start, a window at a time.
constexpr size_t kWindow = 4096;

// What the parse of one piece found besides its entries.
struct piece {
  struct seal {
    size_t entries;  // the piece's entries before the seal
    int64_t s, ns;
    uint64_t end;  // offset in the index just past the seal's line
  };
  std::vector<seal> seals;
  bool bad = false;     // it ended at a line that is not whole and valid
  bool failed = false;  // a read failed
};

// Room for n bytes of text in the part's last block, or in a new one.
char *room(snapshot::part &part, size_t n) {
  if (n > part.free_left) {
    const size_t size = std::max(kBlock, n);
    part.text_blocks.push_back(pages::take(size));
    part.free_at = part.text_blocks.back().get();
    part.free_left = size;
  }
  char *at = part.free_at;
  part.free_at += n;
  part.free_left -= n;
  return at;
}

// A parsed entry kept in the part.
void keep(const sealed_entry &s, snapshot::part &part, snapshot::held &h) {
  const entry &e = s.e;
  h.ino = e.st.ino, h.bytes = e.st.bytes;
  h.mtime_s = e.st.mtime_s, h.ctime_s = e.st.ctime_s;
  // Below a second (the parse refuses more).
  h.mtime_ns = static_cast<uint32_t>(e.st.mtime_ns),
  h.ctime_ns = static_cast<uint32_t>(e.st.ctime_ns);
  h.uid = e.f.uid, h.flags = e.f.flags, h.size = e.f.size, h.crflags = e.f.crflags;
  h.has_entryid = e.f.has_entryid;
  h.beside = s.beside;
  h.date = packed_date::pack(e.f.internal_date);
  const std::string_view path = s.beside ? std::string_view() : std::string_view(e.f.pathname);
  const std::string_view date = h.date ? std::string_view() : std::string_view(e.f.internal_date);
  // Each field is at most 4096 bytes (the parse refuses longer ones).
  h.name_len = static_cast<uint16_t>(e.name.size());
  h.path_len = static_cast<uint16_t>(path.size());
  h.date_len = static_cast<uint16_t>(date.size());
  h.id_len = static_cast<uint16_t>(e.f.entryid.size());
  char *at = room(part, e.name.size() + path.size() + date.size() + e.f.entryid.size());
  h.text = at;
  for (const std::string_view field :
       {std::string_view(e.name), path, date, std::string_view(e.f.entryid)}) {
    if (!field.empty()) std::memcpy(at, field.data(), field.size());
    at += field.size();
  }
}

// The parse of one line of a piece into part and out: false when the line is not valid.
bool parse_line(std::string_view line, uint64_t end, std::string_view folder,
                const zv::folder_handle *stat_names, std::vector<std::string_view> &fields,
                sealed_entry &scratch, snapshot::part &part, piece &out) {
  if (!lines::split_line(line, fields)) return false;
  if (lines::is_seal(fields)) {
    piece::seal s{part.count, 0, 0, end};
    if (!lines::read_seal(fields, s.s, s.ns)) return false;
    out.seals.push_back(s);
    return true;
  }
  if (!lines::parse_entry(fields, folder, scratch)) return false;
  snapshot::held &h = part.add();
  keep(scratch, part, h);
  struct ::stat st;
  h.matched =
      stat_names && stat_names->stat_name(scratch.e.name, st) && stamp_of(st) == h.stamp_of();
  return true;
}

// Parses the lines of [from, to) into part and out, reading chunk bytes at a time (a line
// longer than a chunk is read whole into a larger buffer, up to the longest valid line).
void parse_range(const read_fn &read, uint64_t from, uint64_t to, std::string_view folder,
                 const zv::folder_handle *stat_names, size_t chunk, snapshot::part &part,
                 piece &out) {
  // The buffer's pages past the chunk are touched only by a line longer than a chunk.
  const pages::block memory = pages::take(lines::kMaxLine);
  char *const buffer = memory.get();
  size_t capacity = std::min(std::max<size_t>(chunk, 1), lines::kMaxLine);
  std::vector<std::string_view> fields;
  sealed_entry scratch;
  uint64_t pos = from;      // the index offset of buffer[0]
  size_t have = 0, at = 0;  // bytes in the buffer; where its next line starts
  while (true) {
    const char *data = buffer;
    const void *nl = have > at ? std::memchr(data + at, '\n', have - at) : nullptr;
    if (nl != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char *>(nl) - data);
      if (!parse_line(std::string_view(data + at, end - at), pos + end + 1, folder, stat_names,
                      fields, scratch, part, out))
        return void(out.bad = true);
      at = end + 1;
      continue;
    }
    if (pos + have == to) {
      out.bad = at < have;  // a last line without its newline
      return;
    }
    // The line begun is kept at the buffer's start and the rest read after it.
    std::memmove(buffer, data + at, have - at);
    pos += at, have -= at, at = 0;
    if (have == capacity) {
      if (have >= lines::kMaxLine) return void(out.bad = true);
      capacity = std::min(2 * capacity, lines::kMaxLine);
    }
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity - have, to - pos - have));
    if (read(pos + have, buffer + have, want, got) != 0) return void(out.failed = true);
    if (got == 0) return void(out.bad = true);  // cut shorter meanwhile
    have += got;
  }
}

// The offset just past the first newline at or after at, before size; size when there is
// none (or a read failed: the piece before then reads to the end and meets it itself).
uint64_t next_line_start(const read_fn &read, uint64_t at, uint64_t size) {
  char window[kWindow];
  while (at < size) {
    size_t got = 0;
    if (read(at, window, static_cast<size_t>(std::min<uint64_t>(kWindow, size - at)), got) != 0 ||
        got == 0)
      return size;
    if (const void *nl = std::memchr(window, '\n', got))
      return at + static_cast<uint64_t>(static_cast<const char *>(nl) - window) + 1;
    at += got;
  }
  return size;
}

// The index's first size bytes parsed into parts (one per piece, each from a line start,
// parsed on a thread of its own when there are several), then, in order, the entries given
// their seals and listed in all as parse_lines gives them: the text ends at the first piece
// that ends at a bad line, and entries after the last seal are not listed. The length of
// the valid part, or false when a read failed.
bool parse_pieces(const read_fn &read, uint64_t size, std::string_view folder,
                  const zv::folder_handle *stat_names, const reading &how,
                  std::vector<snapshot::part> &parts, pages::array<snapshot::held *> &all,
                  uint64_t &valid) {
  std::vector<uint64_t> starts{0};
  const unsigned count = size >= how.split_from ? std::max(1u, how.pieces) : 1u;
  const uint64_t step = size / count;
  for (unsigned k = 1; k < count; ++k) {
    const uint64_t start = next_line_start(read, std::max(k * step, starts.back()), size);
    if (start >= size) break;
    starts.push_back(start);
  }
  starts.push_back(size);
  parts.resize(starts.size() - 1);
  std::vector<piece> pieces(parts.size());
  slices::run(pieces.size(), slices::kMaxThreads, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k)
      parse_range(read, starts[k], starts[k + 1], folder, stat_names, how.chunk, parts[k],
                  pieces[k]);
  });
  for (const piece &p : pieces)
    if (p.failed) return false;
  size_t count_all = 0;
  for (const snapshot::part &p : parts) count_all += p.count;
  all = pages::array<snapshot::held *>(count_all);
  size_t sealed = 0;  // of the entries listed, those a seal followed
  valid = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const snapshot::part &part = parts[k];
    size_t next = 0;
    const auto list_up_to = [&](size_t stop) {
      for (; next < stop; ++next) all.push_back(&part[next]);
    };
    for (const piece::seal &s : pieces[k].seals) {
      list_up_to(s.entries);
      for (; sealed < all.size(); ++sealed) {
        // Changed again in the tick of the recorded change, the file would carry the same
        // times: only a record sealed in a later tick rules that out.
        snapshot::held &h = *all[sealed];
        h.sealed_after_change = lines::before(h.ctime_s, h.ctime_ns, s.s, s.ns);
      }
      valid = s.end;
    }
    if (pieces[k].bad) break;
    list_up_to(part.count);
  }
  all.resize(sealed);
  return true;
}

}  // namespace

snapshot::held &snapshot::part::add() {
  if (count % kPerBlock == 0) entry_blocks.push_back(pages::take(kPerBlock * sizeof(held)));
  held *h = new (&(*this)[count]) held();
  ++count;
  return *h;
}

void snapshot::clear() {
  folder_.clear();
  std::vector<part>().swap(parts_);
  all_ = {};
  slots_ = {};
  names_ = 0;
  lines_ = 0;
  whole_ = {};
}

void snapshot::load(const std::string &folder, const zv::folder_handle *stat_names,
                    const reading &how) {
  clear();
  const std::string path = index_path(folder);
  zv::file_reader file;
  struct ::stat st;
  if (file.open(path, st) != 0) return;
  const read_fn read = [&file](uint64_t at, char *buf, size_t size, size_t &got) {
    return file.read_at(at, buf, size, got);
  };
  const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)),
                                           lines::kMaxIndexBytes);
  folder_ = folder;
  uint64_t valid = 0;
  if (!parse_pieces(read, size, folder_, stat_names, how, parts_, all_, valid)) {
    clear();  // as an index that cannot be read
    return;
  }
  index_names();
  lines::remember(path, st, valid);
}

void snapshot::load_text(const std::string &folder, std::string_view text, const struct ::stat &st,
                         const reading &how) {
  clear();
  text = text.substr(0, lines::kMaxIndexBytes);
  const read_fn read = [text](uint64_t at, char *buf, size_t size, size_t &got) {
    got = at < text.size() ? std::min<size_t>(size, text.size() - static_cast<size_t>(at)) : 0;
    if (got > 0) std::memcpy(buf, text.data() + at, got);
    return 0u;
  };
  folder_ = folder;
  uint64_t valid = 0;
  parse_pieces(read, text.size(), folder_, nullptr, how, parts_, all_, valid);
  index_names();
  lines::remember(index_path(folder), st, valid);
}

void snapshot::index_names() {
  lines_ = all_.size();
  // Keyed by views of the names in all_, which no longer moves: the last entry of a name wins.
  size_t room = 16;
  while (room < 2 * all_.size()) room *= 2;
  slots_ = pages::array<uint32_t>(room);
  slots_.resize(room);
  std::fill(slots_.begin(), slots_.end(), kEmpty);
  for (uint32_t i = 0; i < all_.size(); ++i) {
    uint32_t &slot = slots_[slot_of(all_[i]->name())];
    if (slot == kEmpty) ++names_;
    slot = i;
  }
}

// The slot holding name, or the empty one where it would go.
size_t snapshot::slot_of(std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = std::hash<std::string_view>{}(name)&mask;; at = (at + 1) & mask)
    if (slots_[at] == kEmpty || all_[slots_[at]]->name() == name) return at;
}

size_t snapshot::place_of(std::string_view name) const {
  if (slots_.empty()) return npos;
  const uint32_t place = slots_[slot_of(name)];
  return place == kEmpty ? npos : place;
}

void snapshot::entry_at(size_t place, entry &out) const {
  const held &h = *all_[place];
  const std::string_view name = h.name();
  out.name.assign(name);
  out.st = h.stamp_of();
  facts &f = out.f;
  if (h.beside) {
    f.pathname.reserve(folder_.size() + name.size());
    f.pathname.assign(folder_).append(1, '/').append(
        name.substr(0, name.size() - 4));  // less ".hdr"
  } else {
    f.pathname.assign(h.path());
  }
  f.internal_date.clear();
  if (h.date != 0)
    packed_date::append(h.date, f.internal_date);
  else
    f.internal_date.assign(h.date_text());
  f.uid = h.uid, f.flags = h.flags, f.size = h.size, f.crflags = h.crflags;
  f.has_entryid = h.has_entryid;
  f.entryid.assign(h.entryid());
}

entry *snapshot::whole(size_t place) const {
  const auto [it, made] = whole_.try_emplace(place);
  if (made) entry_at(place, it->second);
  return &it->second;
}

const facts *snapshot::trusted(std::string_view name, const struct ::stat &st) const {
  const size_t place = place_of(name);
  if (place == npos || !sealed_after_change_at(place) || !(stamp_at(place) == stamp_of(st)))
    return nullptr;
  return &whole(place)->f;
}

const entry *snapshot::carried(std::string_view name) const {
  const size_t place = place_of(name);
  return place == npos || !sealed_after_change_at(place) ? nullptr : whole(place);
}

}  // namespace side_index
