// Fuzz target: the modified UTF-7 decoder of IMAP mailbox names (a client's bytes).
// A name that decodes must encode again and decode to the same windows-1251 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/charset_convert.h"
#include "core/text/mailbox_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view wire(reinterpret_cast<const char *>(data), size);
  int status = 0;
  const std::string host = utf7m_to_host(wire, status);
  if (status == 0) {
    int again = -1;
    const std::string encoded = host_to_utf7m(host, again);
    if (again != 0) std::abort();
    if (utf7m_to_host(encoded, again) != host || again != 0) std::abort();
  }
  // The same bytes through the charset parsers that see outside text.
  std::string out;
  for (const char *charset : {"utf-8", "utf-16", "utf-32", "koi8-r"}) {
    if (!to_host_checked(wire, charset, out) && out != wire) std::abort();
  }
  return 0;
}
