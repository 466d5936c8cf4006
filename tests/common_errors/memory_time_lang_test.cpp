// Memory blocks, string copies, time conversions, the language and the module locks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "module_locks.h"
#include "zcom_base.h"

// Under the sanitizers an impossible allocation must fail as it does in the plain build
// (null) instead of ending the test program.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

TEST(Memory, AllocationsAndTheirCodes) {
  void *block = nullptr;
  ASSERT_EQ(ZMEM_alloc(16, &block), 0u);
  ASSERT_NE(block, nullptr);
  std::memset(block, 'x', 16);
  void *grown = nullptr;
  ASSERT_EQ(ZMEM_realloc(4096, block, &grown), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(grown), 16), std::string(16, 'x'));
  ZMEM_free(grown);

  EXPECT_EQ(ZMEM_alloc(16, nullptr), 0x60650003u);
  EXPECT_FALSE(ZV_FAILED(0x60650003u));
  block = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(ZMEM_alloc(SIZE_MAX, &block), 0xE0650001u);
  EXPECT_EQ(block, nullptr);
  ZMEM_free(nullptr);  // ignored
}

TEST(Memory, ReallocWithoutMemoryLeavesTheOldBlockValid) {
  void *block = nullptr;
  ASSERT_EQ(ZMEM_realloc(8, nullptr, &block), 0u);  // a null old block allocates
  std::memcpy(block, "1234567", 8);
  void *out = nullptr;
  EXPECT_EQ(ZMEM_realloc(SIZE_MAX, block, &out), 0xE0650001u);
  EXPECT_EQ(out, nullptr);
  EXPECT_STREQ(static_cast<char *>(block), "1234567");
  ZMEM_free(block);
}

// Zero sizes keep their warning code (a success) and still give a block that callers can
// use and free: one zero byte, never null.
TEST(Memory, ZeroSizesGiveARealBlockWithTheWarning) {
  void *block = nullptr;
  ASSERT_EQ(ZMEM_alloc(0, &block), 0x60650002u);
  EXPECT_FALSE(ZV_FAILED(0x60650002u));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<char *>(block)[0], '\0');
  ZMEM_free(block);

  ASSERT_EQ(ZMEM_alloc(32, &block), 0u);
  void *shrunk = nullptr;
  ASSERT_EQ(ZMEM_realloc(0, block, &shrunk), 0x60650002u);
  ASSERT_NE(shrunk, nullptr);
  ZMEM_free(shrunk);
}

TEST(Memory, StringCopies) {
  char *copy = nullptr;
  ASSERT_EQ(ZCOM_strdup("windows-1251 \xCF\xF0\xE8\xE2\xE5\xF2", &copy), 0u);  // "Привет"
  EXPECT_STREQ(copy, "windows-1251 \xCF\xF0\xE8\xE2\xE5\xF2");
  ZMEM_free(copy);

  copy = reinterpret_cast<char *>(0x1);
  ASSERT_EQ(ZCOM_strdup("", &copy), 0u);
  ASSERT_NE(copy, nullptr);  // an empty text gives an empty copy, never null
  EXPECT_STREQ(copy, "");
  ZMEM_free(copy);

  copy = reinterpret_cast<char *>(0x1);
  EXPECT_EQ(ZCOM_strdup(nullptr, &copy), 0u);
  EXPECT_EQ(copy, nullptr);
}

FILETIME make_filetime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

uint64_t ticks_of(const FILETIME &ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(TimeConversions, UnixTimeAndFileTime) {
  const struct {
    int64_t seconds;
    uint64_t ticks;
  } cases[] = {
      {0, 116444736000000000ull},
      {-1, 116444735990000000ull},          // one second before 1970
      {2147483647, 137919572470000000ull},  // the last 32-bit second (2038)
      {2147483648, 137919572480000000ull},  // and the one after it
      {4102444800, 157469184000000000ull},  // 2100-01-01
      {-11644473600, 0ull},                 // 1601-01-01, the start of the count
  };
  for (const auto &c : cases) {
    FILETIME ft{};
    UnixTimeToFileTime(c.seconds, &ft);
    EXPECT_EQ(ticks_of(ft), c.ticks) << c.seconds;
    EXPECT_EQ(FileTimeToUnixTime(&ft), c.seconds) << c.seconds;
  }
  FILETIME before{0xAAAAAAAAu, 0xAAAAAAAAu};
  UnixTimeToFileTime(-11644473601, &before);  // before 1601: the record's start
  EXPECT_EQ(ticks_of(before), 0u);
  FILETIME part = make_filetime(116444736009999999ull);  // fractions of a second drop
  EXPECT_EQ(FileTimeToUnixTime(&part), 0);
}

TEST(TimeConversions, UnixTimeToSystemTimeInUtc) {
  const struct {
    int64_t seconds;
    SYSTEMTIME expected;  // year, month, weekday, day, hour, minute, second, ms
  } cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {1709640000, {2024, 3, 2, 5, 12, 0, 0, 0}},
      {2147483648, {2038, 1, 2, 19, 3, 14, 8, 0}},
      {4102444799, {2099, 12, 4, 31, 23, 59, 59, 0}},
      {-11644473600, {1601, 1, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SYSTEMTIME st{};
    ASSERT_TRUE(UnixTimeToSystemTime(c.seconds, &st)) << c.seconds;
    EXPECT_EQ(std::memcmp(&st, &c.expected, sizeof st), 0)
        << c.seconds << ": " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " "
        << st.wDayOfWeek << " " << st.wHour << ":" << st.wMinute << ":" << st.wSecond;
  }
  SYSTEMTIME st{};
  EXPECT_FALSE(UnixTimeToSystemTime(-11644473601, &st));
}

TEST(Language, RussianWhenTheMessagesLocaleIsRu) {
  const struct {
    const char *lc_all;
    const char *lc_messages;
    const char *lang;
    int expected;
  } cases[] = {
      {"ru_RU.UTF-8", nullptr, nullptr, 1},
      {nullptr, "ru_RU.CP1251", "en_US.UTF-8", 1},
      {nullptr, nullptr, "ru", 1},
      {nullptr, nullptr, "ru_UA.UTF-8", 1},
      {"", "", "ru_RU@euro", 1},                   // empty values do not count
      {"C", nullptr, "ru_RU.UTF-8", 0},            // LC_ALL first
      {nullptr, "en_GB.UTF-8", "ru_RU.UTF-8", 0},  // then LC_MESSAGES
      {nullptr, nullptr, "rue_UA", 0},
      {nullptr, nullptr, "en_US.UTF-8", 0},
      {nullptr, nullptr, nullptr, 0},
  };
  for (const auto &c : cases) {
    const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const char *values[] = {c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(GetLangID(), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

TEST(ModuleLocks, ThreeDistinctReentrantLocks) {
  auto &log = zcom::module_lock(zcom::kEventLogLock);
  auto &cache = zcom::module_lock(zcom::kConfigCacheLock);
  auto &archive = zcom::module_lock(zcom::kArchiveLock);
  EXPECT_NE(&log, &cache);
  EXPECT_NE(&cache, &archive);
  EXPECT_NE(&log, &archive);
  std::lock_guard<std::recursive_mutex> outer(log);
  EXPECT_TRUE(log.try_lock());  // re-entrant on the owning thread
  log.unlock();
  bool other_got_it = true;
  std::thread([&] { other_got_it = log.try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
  bool cache_free = false;
  std::thread([&] {
    cache_free = cache.try_lock();
    if (cache_free) cache.unlock();
  }).join();
  EXPECT_TRUE(cache_free);
}

}  // namespace
