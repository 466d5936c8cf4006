// A function left by an exception still writes its exit line and leaves its critical section;
// the section guard is re-entrant and can take over a section already entered.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cs_lock.h"
#include "func_trace.h"
#include "jlog_reader.h"

namespace {

// Whether another thread can enter the section now.
bool free_for_other_thread(std::recursive_mutex &section) {
  bool got = false;
  std::thread other([&] {
    got = section.try_lock();
    if (got) section.unlock();
  });
  other.join();
  return got;
}

uint32_t failing_step(std::recursive_mutex &section, bool &held_inside) {
  uint32_t rc = 0;
  func_trace_ret_line trace("store_message", 1, &rc);
  cs_lock lock(&section);
  held_inside = !free_for_other_thread(section);
  rc = 0x80070070u;
  trace.set_line(212);
  throw std::runtime_error("disk full");
}

TEST(Guards, ExceptionWritesExitLineAndLeavesSection) {
  JlogFile log(1);
  std::recursive_mutex section;
  bool held_inside = false;
  EXPECT_THROW(failing_step(section, held_inside), std::runtime_error);
  EXPECT_TRUE(held_inside);
  EXPECT_TRUE(free_for_other_thread(section));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Enter store_message");
  EXPECT_EQ(lines[1], "Exit store_message; ret value: 0x80070070. Line: 212");
}

TEST(Guards, SectionIsReenteredAndLeftOncePerGuard) {
  std::recursive_mutex section;
  {
    cs_lock outer(&section);
    {
      cs_lock inner(&section);  // same thread: re-entrant, as a critical section
      EXPECT_FALSE(free_for_other_thread(section));
    }
    EXPECT_FALSE(free_for_other_thread(section));  // the outer guard still holds it
  }
  EXPECT_TRUE(free_for_other_thread(section));
}

TEST(Guards, AdoptedSectionIsLeftAtScopeEnd) {
  std::recursive_mutex section;
  section.lock();
  {
    cs_lock lock(&section, std::adopt_lock);
    EXPECT_FALSE(free_for_other_thread(section));
  }
  EXPECT_TRUE(free_for_other_thread(section));
}

// Threads that share a section through guards never run their critical parts at once.
TEST(Guards, GuardedCounterUnderThreads) {
  std::recursive_mutex section;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        cs_lock lock(&section);
        cs_lock again(&section);
        ++counter;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
