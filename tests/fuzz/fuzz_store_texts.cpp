// The store's small on-disk texts on arbitrary bytes: the flag journal, the side-file index
// and the check head of a queued side file. Whatever parses writes back to a text that parses
// to the same records, the valid length never passes the input, and no proper prefix of a
// checked side file reads as checked (a cut is always seen). An index read from its file finds
// for each name the entry parse gives last for it, holds parse's entries in its order, and
// appends right after the valid part parse finds, also when it is long enough to be parsed in
// pieces (the text repeated, one byte of it possibly damaged).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/flag_journal.h"
#include "store/outbound_queue.h"
#include "store/side_index.h"
#include "store/store_text.h"

namespace {

void journal(std::string_view text) {
  std::vector<flag_journal::parsed_record> records;
  const size_t valid = flag_journal::parse(text, records);
  if (valid > text.size()) std::abort();
  std::string again;
  for (const auto &r : records) again += flag_journal::format_record(r.name, r.uid, r.flags);
  std::vector<flag_journal::parsed_record> back;
  if (flag_journal::parse(again, back) != again.size() || back.size() != records.size())
    std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].name != records[i].name || back[i].uid != records[i].uid ||
        back[i].flags != records[i].flags)
      std::abort();
}

bool same(const side_index::entry &a, const side_index::entry &b) {
  return a.name == b.name && a.st == b.st && a.f.pathname == b.f.pathname &&
         a.f.internal_date == b.f.internal_date && a.f.size == b.f.size && a.f.uid == b.f.uid &&
         a.f.flags == b.f.flags && a.f.crflags == b.f.crflags &&
         a.f.has_entryid == b.f.has_entryid && a.f.entryid == b.f.entryid;
}

void index(std::string_view text) {
  std::vector<side_index::sealed_entry> entries;
  const size_t valid = side_index::parse(text, entries);
  if (valid > text.size() || (valid > 0 && text[valid - 1] != '\n')) std::abort();
  // The names read ahead of the parse stand in the places of its entries (or are empty).
  const std::vector<std::string_view> names = side_index::entry_names(text);
  if (names.size() < entries.size()) std::abort();
  for (size_t k = 0; k < entries.size(); ++k)
    if (!names[k].empty() && names[k] != entries[k].e.name) std::abort();
  for (const auto &s : entries) {
    const std::string again =
        side_index::format_entry(s.e) + side_index::format_seal(s.seal_s, s.seal_ns);
    std::vector<side_index::sealed_entry> back;
    if (side_index::parse(again, back) != again.size() || back.size() != 1 ||
        !same(back[0].e, s.e) || back[0].seal_s != s.seal_s || back[0].seal_ns != s.seal_ns)
      std::abort();
  }
}

// A folder of this process for the index file, made once and removed at exit (the name is
// never destroyed, so that it outlives the exit handler).
const std::string &scratch_folder() {
  static const std::string *const folder = [] {
    // TMPDIR may name a memory file system, where the writers' syncs cost nothing.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_store_texts.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    auto *made = new std::string(tmpl);
    std::atexit([] { std::filesystem::remove_all(scratch_folder()); });
    return made;
  }();
  return *folder;
}

// The index read from a file (its entries held once, looked up by views of their names)
// answers for each name with the last entry of that name that parse gives, and only when
// that entry was sealed after its file's change; an append goes right after the valid part.
void snapshot_of(std::string_view text) {
  std::vector<side_index::sealed_entry> entries;
  const size_t valid = side_index::parse(text, entries);
  const std::string &folder = scratch_folder();
  const std::string path = folder + "/" + side_index::kFileName;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) std::abort();
  }
  side_index::snapshot snap;
  snap.load(folder);
  std::map<std::string, const side_index::sealed_entry *> last;
  for (const auto &s : entries) last[s.e.name] = &s;
  if (snap.lines() != entries.size() || snap.names() != last.size() ||
      snap.entries() != entries.size())
    std::abort();
  for (size_t i = 0; i < entries.size(); ++i)
    if (snap.name_at(i) != entries[i].e.name) std::abort();
  for (const auto &[name, s] : last) {
    const side_index::entry *got = snap.carried(name);
    const bool sealed_after = s->e.st.ctime_s < s->seal_s ||
                              (s->e.st.ctime_s == s->seal_s && s->e.st.ctime_ns < s->seal_ns);
    if ((got != nullptr) != sealed_after || (got && !same(*got, s->e))) std::abort();
  }
  // An append goes right after the valid part: what parse read stays, then the new entry.
  side_index::entry probe;
  probe.name = "appended.eml.hdr";
  if (side_index::append(folder, {probe}) != 0) std::abort();
  std::ifstream in(path, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<side_index::sealed_entry> after;
  if (now.compare(0, valid, text.substr(0, valid)) != 0 ||
      side_index::parse(now, after) != now.size() || after.size() != entries.size() + 1 ||
      after.back().e.name != probe.name)
    std::abort();
}

// At least this long, an index is parsed in pieces on several threads.
constexpr size_t kSplitBytes = 256 * 1024;

// text repeated to the length of a split parse, with the byte at a chosen place changed.
std::string long_index(std::string_view text, size_t place, uint8_t byte) {
  std::string out;
  if (text.empty()) return out;
  while (out.size() < kSplitBytes) out.append(text);
  if (byte != 0) out[place % out.size()] = static_cast<char>(byte);
  return out;
}

void side_form(std::string_view text) {
  if (outbound::side_text_form(text) != outbound::side_form::kChecked) return;
  for (size_t n = 0; n < text.size(); ++n)
    if (outbound::side_text_form(text.substr(0, n)) == outbound::side_form::kChecked) std::abort();
}

// Each line of text with its crc appended after sep, so that the fields behind the crc are
// reached (a mutated line almost never keeps its crc right).
std::string with_crcs(std::string_view text, char sep) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%c%08x\n", sep, store_text::crc32(line));
    out.append(line).append(tail);
    pos = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int which = fdp.ConsumeIntegralInRange(0, 7);
  const size_t place = which == 7 ? fdp.ConsumeIntegral<uint32_t>() : 0;
  const uint8_t byte = which == 7 ? fdp.ConsumeIntegral<uint8_t>() : 0;
  const std::string text = fdp.ConsumeRemainingBytesAsString();
  if (which == 0) journal(text);
  if (which == 1) index(text);
  if (which == 2) side_form(text);
  if (which == 3) journal(with_crcs(text, ' '));
  if (which == 4) index(with_crcs(text, '\t'));
  if (which == 5) snapshot_of(with_crcs(text, '\t'));
  if (which >= 6) snapshot_of(long_index(with_crcs(text, '\t'), place, byte));
  return 0;
}
