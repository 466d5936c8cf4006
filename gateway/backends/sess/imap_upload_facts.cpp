// The facts of uploads whose copies come back by download: text form here, the file through
// platform/fs.
#include "backends/sess/imap_upload_facts.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "fs/file_batch.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"

namespace imap_sync {
namespace {

// Keeps upload facts as lines of text in one file per folder and as a map in memory. Loading
// parses the whole file or yields nothing, and hands back the offset that the next append must
// start from. The caller carries that offset from load to each append, and the map is not touched
// by appending.
constexpr uint32_t kFileNotFound = 0x80070002u;

std::string path_in(const std::string &folder) { return folder + "/" + kUploadFactsName; }

// A decimal or hexadecimal number that is the whole field and fits in 64 bits.
bool number_of(std::string_view field, int base, uint64_t &out) {
  // The length caps stand in for an overflow check: 19 decimal digits stay below 2^64, and 16 hex
  // digits fill exactly 64 bits.
  if (field.empty() || field.size() > (base == 16 ? 16u : 19u)) return false;
  out = 0;
  for (char c : field) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

// The next blank-ended field of line, taken off its front.
std::string_view field_of(std::string_view &line) {
  const size_t sp = line.find(' ');
  // Without a blank the field comes back empty, which number_of refuses, so a short line fails to
  // parse.
  if (sp == std::string_view::npos) return {};
  const std::string_view field = line.substr(0, sp);
  line.remove_prefix(sp + 1);
  return field;
}

bool parse_line(std::string_view line, upload_key &key, uploaded_facts &facts) {
  uint64_t size = 0, hash = 0, flags = 0;
  // The || chain fixes the reading order, since each field_of call shortens line. Flags are
  // checked before the cast to 32 bits would cut them.
  if (!number_of(field_of(line), 10, size) || !number_of(field_of(line), 16, hash) ||
      !number_of(field_of(line), 10, flags) || flags > UINT32_MAX)
    return false;
  // What is left is the date, blanks included.
  if (line.size() > kMaxUploadDate || line.find('\r') != std::string_view::npos) return false;
  key = {static_cast<size_t>(size), hash};
  facts.flags = static_cast<uint32_t>(flags);
  facts.date.assign(line);
  return true;
}

}  // namespace

void add_upload_fact(upload_facts &facts, const upload_key &key, const uploaded_facts &one) {
  // An existing entry keeps its date, and a third upload of the same key leaves it ambiguous.
  auto [it, added] = facts.try_emplace(key, one);
  if (!added) it->second.flags = kAmbiguousUpload;
}

std::string format_upload_fact(const upload_key &key, const uploaded_facts &one) {
  char head[64];
  // At most 49 characters (20 + 16 + 10 digits and three blanks), so head cannot cut the line.
  std::snprintf(head, sizeof head, "%zu %016" PRIx64 " %u ", key.first, key.second, one.flags);
  return head + one.date + "\n";
}

bool parse_upload_facts(std::string_view text, upload_facts &out) {
  out.clear();
  size_t pos = 0, lines = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    upload_key key;
    uploaded_facts one;
    // A last line without its newline, as a cut append leaves, rejects the whole text. The limit
    // counts lines, repeated keys included.
    if (end == std::string_view::npos || ++lines > kMaxUploadFacts ||
        !parse_line(text.substr(pos, end - pos), key, one)) {
      out.clear();
      return false;
    }
    add_upload_fact(out, key, one);
    pos = end + 1;
  }
  return true;
}

upload_facts load_upload_facts(const std::string &folder, uint64_t &end) {
  upload_facts out;
  std::string text;
  end = 0;
  if (zv::read_file(path_in(folder), text) != 0) return out;
  if (parse_upload_facts(text, out)) {
    end = text.size();
  } else if (const uint32_t rc = drop_upload_facts(folder)) {
    jlvl(1, "%s: damaged %s not removed: 0x%08X", folder.c_str(), kUploadFactsName, rc);
  }
  return out;
}

uint32_t keep_upload_fact(const std::string &folder, const upload_key &key,
                          const uploaded_facts &one, uint64_t &end) {
  const std::string path = path_in(folder);
  const std::string line = format_upload_fact(key, one);
  struct ::stat st;
  uint32_t rc = zv::append_file_at(path, end, line, st);
  if (rc == 0) rc = zv::sync_file(path);
  // A new file's name must reach the disk too, not just its contents.
  if (rc == 0 && end == 0) rc = zv::sync_folder(folder);  // the file is new
  // After a failure end stays put, so a retry uses the same offset. A 22-byte first line moves it
  // from 0 to 22.
  if (rc == 0) end += line.size();
  return rc;
}

uint32_t drop_upload_facts(const std::string &folder) {
  const uint32_t rc = zv::remove_file(path_in(folder));
  return rc == kFileNotFound ? 0 : rc;
}

}  // namespace imap_sync
