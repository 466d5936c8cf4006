// Worker threads of one process meet in the layer at once (as two users' crypto contexts do):
// the per-library lock keeps the shared copy whole and every value reaches the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tmr_conf.h"
#include "zcom_conf.h"

namespace {

// Starts four threads that each write 25 numbers to a section of their own, opening and closing a
// key for every number. Their opens overlap in varying ways, so the shared copy may live across
// several threads' keys or be written and loaded again between rounds. Each thread reads its value
// back before closing, and after all have finished the main thread reads all 100 values again.
TEST(KvThreads, ParallelOpensReadsAndWritesLoseNothing) {
  char tmpl[] = "/tmp/zv_kvt_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  setenv("TMRDRQ_CONF", dir.c_str(), 1);
  constexpr int kThreads = 4, kRounds = 25;
  std::vector<std::thread> threads;
  // Each thread changes only its own element and the vector is not resized, so the counters need
  // no lock. They are read after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::string section = "User" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        TmrConfKey *key = nullptr;
        if (TMR_ConfOpenKey(&key, section.c_str(), TMR_KEY_ALL_ACCESS, nullptr) != 0) {
          ++failures[t];
          continue;
        }
        std::string name = "k" + std::to_string(i);
        if (TMR_ConfSetDWORD(key, name.c_str(), uint32_t(i)) != 0) ++failures[t];
        uint32_t back = 0;
        if (TMR_ConfQueryDWORD(key, name.c_str(), &back) != 0 || back != uint32_t(i)) ++failures[t];
        // This writes the file only if no other thread still has a key open; otherwise the value
        // waits in the shared copy for a later close.
        TMR_ConfCloseKey(key);
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      uint32_t v = 0xFFFF;
      std::string section = "User" + std::to_string(t), name = "k" + std::to_string(i);
      EXPECT_EQ(TMR_ConfGetDWORD(section.c_str(), name.c_str(), &v, nullptr), 0u)
          << section << name;
      EXPECT_EQ(v, uint32_t(i));
    }
  }
  unsetenv("TMRDRQ_CONF");
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
