// The deleted-marks file of a folder on arbitrary bytes: whatever parses holds only uids and
// plain side-file names, and writes back to a text that parses to the same marks, agreed ones
// ("=<uid>") included, both as written here and as the marks' own writer writes them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "backends/sess/imap_deleted_marks.h"

using namespace imap_sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  uint32_t validity = 0;
  std::map<std::string, std::string> marks;
  std::set<std::string> agreed;
  if (!deleted_marks::parse(text, validity, marks, agreed)) return 0;
  std::string again = "uidvalidity " + std::to_string(validity) + "\n";
  for (const auto &[uid, side] : marks) {
    if (uid.empty() || side.empty() || side.find_first_of("/\n\r", 0) != std::string::npos ||
        side.find('\0') != std::string::npos)
      std::abort();
    again += (agreed.count(uid) ? "=" : "") + uid + " " + side + "\n";
  }
  for (const auto &uid : agreed)
    if (!marks.count(uid)) std::abort();
  uint32_t validity2 = 0;
  std::map<std::string, std::string> back;
  std::set<std::string> agreed2;
  if (!deleted_marks::parse(again, validity2, back, agreed2) || validity2 != validity ||
      back != marks || agreed2 != agreed)
    std::abort();
  // The same marks added and agreed one by one, then written by the marks' own writer.
  deleted_marks kept;
  for (const auto &[uid, side] : marks) kept.add(uid, side);
  for (const auto &uid : agreed) kept.agree(uid);
  if (!deleted_marks::parse(kept.format(), validity2, back, agreed2) || back != marks ||
      agreed2 != agreed)
    std::abort();
  return 0;
}
