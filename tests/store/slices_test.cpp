// Work split into slices over a few threads: every item done exactly once, on no more threads
// than asked (and never more than the bound), whatever the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "store/slices.h"

namespace {

TEST(Slices, EveryItemIsDoneOnceOnAtMostTheThreadsAsked) {
  struct row {
    size_t n;
    unsigned threads;
  } rows[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 3}, {10, 1}, {1000, 4}, {1001, 16}, {7, 0}};
  for (const auto &r : rows) {
    std::vector<std::atomic<int>> done(r.n);
    std::mutex lock;
    std::set<std::thread::id> ids;
    slices::run(r.n, r.threads, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) done[i]++;
      std::lock_guard<std::mutex> guard(lock);
      ids.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < r.n; ++i) ASSERT_EQ(done[i], 1) << "n " << r.n << ", item " << i;
    const size_t bound = std::max<size_t>(1, std::min<size_t>({r.threads, slices::kMaxThreads, r.n}));
    EXPECT_LE(ids.size(), bound) << "n " << r.n << ", threads " << r.threads;
    EXPECT_TRUE(ids.count(std::this_thread::get_id())) << "the caller took no slice, n " << r.n;
  }
}

}  // namespace
