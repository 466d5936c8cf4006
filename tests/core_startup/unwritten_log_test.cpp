// A worker thread flushes its error stacks every pass. While the event log cannot be written
// (its folder is a file here), each entry reaches the debug log once and the stacks stay
// empty, instead of growing and being offered again pass after pass.
#include "core/unwritten_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_threads.h"
#include "core_trace/jlog_reader.h"
#include "fs/file_ops.h"
#include "zcom.h"

TEST(UnwrittenLog, AWorkersEntriesReachTheDebugLogOnceAndItsStacksStayEmpty) {
  JlogFile jlog(1);
  const std::string blocker = jlog.dir() + "/blocker";
  ASSERT_EQ(zv::write_file_atomic(blocker, ""), 0u);
  const char *headers[] = {"Date,Time,Computer,Module,Type,Code,Message"};
  ASSERT_EQ(
      ZLOG_SetLogParam((blocker + "/tmrdrq").c_str(), 4, 0, 1, headers, "tmrdrq", 1, 0, 0, ','),
      0u);
  gw::KeepUnwrittenLogEntries();
  std::vector<int32_t> counts;
  std::thread worker([&] {
    for (int pass = 1; pass <= 3; ++pass) {
      ZMSTACK_Write(1, ZE_FREE_TEXT, ("pass " + std::to_string(pass)).c_str());
      gw::FlushErrorStacks();
      int32_t count1 = -1, count2 = -1;
      ErrorEntry *entries1 = nullptr, *entries2 = nullptr;
      ZMSTACK_Read(3, &count1, &entries1, &count2, &entries2);
      counts.push_back(count1 + count2);
    }
  });
  worker.join();
  ZCOM_SetUnwrittenLogHook(nullptr);
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 0}));
  const auto lines = jlog.lines();
  for (int pass = 1; pass <= 3; ++pass) {
    const std::string want =
        "Not in the event log (0x80070003): [0xE0640009] pass " + std::to_string(pass);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;
  }
}
