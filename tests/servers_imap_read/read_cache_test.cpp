// The bounded cache of the read path: least recently used out, the bound held, one version
// per path, an entry larger than the bound not kept.
#include "servers/imap/read_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

file_identity id(const std::string &path, int64_t ctime = 1) {
  file_identity i;
  i.path = path;
  i.inode = 7;
  i.size = 10;
  i.ctime_sec = ctime;
  return i;
}

std::shared_ptr<const std::string> text(size_t n) {
  return std::make_shared<const std::string>(n, 'x');
}

constexpr size_t kOver = read_cache<std::string>::kEntryOverhead;

TEST(ReadCache, LeastRecentlyUsedGoesAndTheBoundHolds) {
  const size_t each = 1000 + kOver + 2;  // value, overhead, path "/N"
  read_cache<std::string> cache(3 * each);
  for (int i = 0; i < 3; ++i) cache.put(id("/" + std::to_string(i)), text(1000), 1000);
  ASSERT_TRUE(cache.find(id("/0")));  // /1 is now the least recently used
  cache.put(id("/3"), text(1000), 1000);
  EXPECT_TRUE(cache.find(id("/0")));
  EXPECT_FALSE(cache.find(id("/1")));
  EXPECT_TRUE(cache.find(id("/2")));
  EXPECT_TRUE(cache.find(id("/3")));
  read_cache_stats s = cache.stats();
  EXPECT_EQ(s.entries, 3u);
  EXPECT_LE(s.charged, s.bound);
  EXPECT_EQ(s.evictions, 1u);

  // A thousand entries through a cache of three: never more than the bound.
  for (int i = 0; i < 1000; ++i) {
    cache.put(id("/many" + std::to_string(i)), text(900 + i % 200), 900 + i % 200);
    ASSERT_LE(cache.stats().charged, 3 * each);
  }
  cache.set_bound(each + 200);
  s = cache.stats();
  EXPECT_LE(s.charged, each + 200);
  EXPECT_EQ(s.entries, 1u);
}

TEST(ReadCache, OneVersionPerPathAndNothingLargerThanTheBound) {
  read_cache<std::string> cache(10000);
  cache.put(id("/m", 1), text(100), 100);
  cache.put(id("/m", 2), text(200), 200);
  EXPECT_FALSE(cache.find(id("/m", 1))) << "an older version is never asked for again";
  ASSERT_TRUE(cache.find(id("/m", 2)));
  EXPECT_EQ(cache.find(id("/m", 2))->size(), 200u);
  EXPECT_EQ(cache.stats().entries, 1u);

  cache.put(id("/big"), text(20000), 20000);
  EXPECT_FALSE(cache.find(id("/big")));
  EXPECT_TRUE(cache.find(id("/m", 2))) << "a too large value pushes nothing out";

  // A value stays alive for its reader after the cache dropped it.
  auto held = cache.find(id("/m", 2));
  cache.forget("/m");
  EXPECT_FALSE(cache.find(id("/m", 2)));
  EXPECT_EQ(held->size(), 200u);
  EXPECT_EQ(cache.stats().charged, 0u);
}

// Every field of the identity tells versions apart.
TEST(ReadCache, EveryPartOfTheIdentityCounts) {
  file_identity base = id("/f");
  std::vector<file_identity> others(6, base);
  others[0].path = "/g";
  others[1].inode = 8;
  others[2].size = 11;
  others[3].ctime_nsec = 1;
  others[4].mtime_sec = 5;
  others[5].device = 3;
  for (const auto &o : others) {
    EXPECT_NE(o, base);
  }
  EXPECT_EQ(id("/f"), base);
}

}  // namespace
