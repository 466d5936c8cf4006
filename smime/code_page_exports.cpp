// KOI8-R <-> windows-1251 conversions exported for other hosts, over the module's KOI8-R
// table (text_codings). The two-argument forms cannot know the destination's size: they stop
// at the source's NUL and write exactly the source's length plus one bytes. The _n forms take
// the destination's size and never write past it.
#include <cstring>
#include <string>
#include <string_view>

#include "text_codings.h"
#include "tmrsmime.h"

namespace {

using Convert = std::string (*)(std::string_view);

void convert_unbounded(Convert convert, const char *source, char *destination) {
  if (source == nullptr || destination == nullptr) return;
  std::string out = convert(std::string_view(source, std::strlen(source)));
  std::memcpy(destination, out.c_str(), out.size() + 1);
}

int convert_bounded(Convert convert, const char *source, char *destination, DWORD size) {
  if (source == nullptr || destination == nullptr || size == 0) return -1;
  // Read no further than the destination can take: the source need not be terminated
  // within size bytes.
  size_t n = strnlen(source, size);
  bool fits = n < size;
  if (!fits) n = size - 1;
  std::string out = convert(std::string_view(source, n));
  std::memcpy(destination, out.data(), n);
  destination[n] = '\0';
  return fits ? 0 : -1;
}

}  // namespace

extern "C" {

ZV_EXPORT void DOP_koi8r_to_windows(const char *source, char *destination) {
  convert_unbounded(smime::koi8r_to_windows, source, destination);
}

ZV_EXPORT void DOP_windows_to_koi8r(const char *source, char *destination) {
  convert_unbounded(smime::windows_to_koi8r, source, destination);
}

ZV_EXPORT int DOP_koi8r_to_windows_n(const char *source, char *destination, DWORD size) {
  return convert_bounded(smime::koi8r_to_windows, source, destination, size);
}

ZV_EXPORT int DOP_windows_to_koi8r_n(const char *source, char *destination, DWORD size) {
  return convert_bounded(smime::windows_to_koi8r, source, destination, size);
}

}  // extern "C"
