// Fuzz target: the TNEF reader ("winmail.dat" as it arrives in a message).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tnef/tnef_contents.h"
#include "zcom_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view stream(reinterpret_cast<const char *>(data), size);
  tnef_contents contents;
  tnef_read_contents(stream, contents);
  size_t total = 0;
  for (const tnef_file &file : contents.files) {
    if (file.type.empty() || file.subtype.empty()) std::abort();
    total += file.data.size();
  }
  if (total > size) std::abort();  // files are slices of the stream
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  return 0;
}
