// The deleted-marks file of a folder on arbitrary bytes: whatever parses holds only uids and
// plain side-file names, and writes back to a text that parses to the same marks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "backends/sess/imap_deleted_marks.h"

using namespace imap_sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  uint32_t validity = 0;
  std::map<std::string, std::string> marks;
  if (!deleted_marks::parse(text, validity, marks)) return 0;
  std::string again = "uidvalidity " + std::to_string(validity) + "\n";
  for (const auto &[uid, side] : marks) {
    if (uid.empty() || side.empty() || side.find_first_of("/\n\r", 0) != std::string::npos ||
        side.find('\0') != std::string::npos)
      std::abort();
    again += uid + " " + side + "\n";
  }
  uint32_t validity2 = 0;
  std::map<std::string, std::string> back;
  if (!deleted_marks::parse(again, validity2, back) || validity2 != validity || back != marks)
    std::abort();
  return 0;
}
