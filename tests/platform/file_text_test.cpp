#include "fs/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "fs/file_ops.h"
#include "support/scratch.h"

namespace {

using TempDir = zvtest::ScratchDir;

constexpr size_t kHuge = size_t{2} << 20;

std::string bytes_of(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The start and end of the mapping of this process that holds address (from /proc/self/maps).
bool mapping_of(const void *address, uintptr_t &start, uintptr_t &end) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    char dash;
    in >> std::hex >> start >> dash >> end;
    if (at >= start && at < end) return true;
  }
  return false;
}

// Texts about the ordinary and the huge page boundaries read back byte for byte; a text of a
// huge page or more starts on a huge page's boundary, and the part of memory asked to take
// huge pages (a mapping of its own in /proc/self/maps) ends with the text's last ordinary page,
// so no huge page reaches past the text and none is resident that the text does not fill.
TEST(FileText, TextsOfEverySizeAboutThePageBoundariesReadBackWhole) {
  TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t sizes[] = {0,         1,     page - 1,  page,          page + 1,
                          kHuge - 1, kHuge, kHuge + 1, 2 * kHuge + 5, 5 * kHuge / 2 + 3};
  for (size_t n : sizes) {
    const std::string path = dir.path() + "/t" + std::to_string(n);
    const std::string written = bytes_of(n, static_cast<uint32_t>(n));
    ASSERT_EQ(zv::write_file_atomic(path, written), 0u);
    zv::file_text text;
    struct ::stat st;
    ASSERT_EQ(zv::read_file_text(path, SIZE_MAX, text, st), 0u) << n;
    EXPECT_EQ(st.st_size, static_cast<off_t>(n));
    ASSERT_EQ(text.size(), n);
    EXPECT_TRUE(text.view() == written) << "the text of " << n << " bytes differs";
    if (n < kHuge) continue;
    uintptr_t start = 0, end = 0;
    ASSERT_TRUE(mapping_of(text.view().data(), start, end)) << n;
    EXPECT_EQ(start % kHuge, 0u) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text.view().data()), start) << n;
    EXPECT_EQ(end - start, (n + page - 1) / page * page) << "the mapping of " << n << " bytes";
  }
}

// The limit cuts the text; a missing file is an error and leaves the text empty; the path is
// windows-1251 text as every other path of the store.
TEST(FileText, LimitMissingFileAndPathText) {
  TempDir dir;
  const std::string written = bytes_of(kHuge + 100, 7);
  const std::string cyr = dir.path() + "/\xEF\xE8\xF1\xFC\xEC\xEE";  // windows-1251
  ASSERT_EQ(zv::write_file_atomic(cyr, written), 0u);
  zv::file_text text;
  struct ::stat st;
  ASSERT_EQ(zv::read_file_text(cyr, 1000, text, st), 0u);
  EXPECT_TRUE(text.view() == written.substr(0, 1000));
  ASSERT_EQ(zv::read_file_text(cyr, kHuge + 50, text, st), 0u);
  EXPECT_TRUE(text.view() == written.substr(0, kHuge + 50));
  EXPECT_NE(zv::read_file_text(dir.path() + "/missing", SIZE_MAX, text, st), 0u);
  EXPECT_EQ(text.size(), 0u);
}

TEST(FileText, MovedTextStaysAndTheMovedFromIsEmpty) {
  TempDir dir;
  const std::string written = bytes_of(kHuge + 1, 3);
  ASSERT_EQ(zv::write_file_atomic(dir.path() + "/a", written), 0u);
  zv::file_text a;
  struct ::stat st;
  ASSERT_EQ(zv::read_file_text(dir.path() + "/a", SIZE_MAX, a, st), 0u);
  zv::file_text b = std::move(a);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_TRUE(b.view() == written);
  zv::file_text c;
  c = std::move(b);
  EXPECT_TRUE(c.view() == written);
  c.clear();
  EXPECT_EQ(c.size(), 0u);
}

}  // namespace
