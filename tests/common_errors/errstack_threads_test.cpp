// Every thread has its own two stacks: pushes of eight threads never meet.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "errors_test_support.h"

namespace {

using zcom_test::stack_copy;

// Eight workers fill and check their own error stacks at once, while the main thread keeps one
// entry in its own. Each round pushes marks built from thread id, round and index, copies both
// stacks, compares every entry and then clears them for the next round. Workers report a mismatch
// as a string, and the main thread checks these after joining.
constexpr int kThreads = 8;
constexpr int kRounds = 200;

// One thread's work; returns a description of the first mismatch, empty when all is well.
std::string run_thread(int id) {
  for (int round = 0; round < kRounds; ++round) {
    // The count runs from 1 to 13: thread 7 in round 5 gives 1 + 12 % 13 = 13 pushes, so 26
    // entries on each stack.
    int pushes = 1 + (id + round) % 13;  // crosses the growth step now and then
    for (int i = 0; i < pushes; ++i) {
      std::string mark = std::to_string(id) + ":" + std::to_string(round) + ":" + std::to_string(i);
      if (ZMSTACK_Write(1, 0xE0640002u, 0x80070000u + id, mark.c_str(), "log") != 0 ||
          ZMSTACK_Write(2, 0xE0640009u, mark.c_str()) != 0 ||
          ZMSTACK_Write(3, 0xE0660010u, id) != 0) {
        return "push failed";
      }
    }
    auto log = stack_copy(1);
    auto user = stack_copy(2);
    if (log.size() != static_cast<size_t>(2 * pushes) || user.size() != log.size()) {
      return "thread " + std::to_string(id) + ": wrong counts";
    }
    for (int i = 0; i < pushes; ++i) {
      std::string mark = std::to_string(id) + ":" + std::to_string(round) + ":" + std::to_string(i);
      char code[16];
      std::snprintf(code, sizeof code, "0x%X", 0x80070000u + id);
      std::string line =
          std::string("Bad format in the line ") + std::to_string(id) + " of config file (no '=')";
      if (log[2 * i].text !=
              std::string("Error ") + code + " in function " + mark + ". Calling function: log." ||
          log[2 * i + 1].text != line || user[2 * i].text != mark || user[2 * i + 1].text != line) {
        return "thread " + std::to_string(id) + ": foreign or wrong entry";
      }
    }
    // Even rounds clear both stacks in one call, odd rounds one at a time; either way the next
    // round must start from empty stacks or its counts fail.
    ZMSTACK_Clear(round % 2 == 0 ? 3 : 1);
    ZMSTACK_Clear(2);
  }
  return {};
}

TEST(ErrorStackThreads, EachThreadSeesOnlyItsOwnTwoStacks) {
  zcom_test::Language language(false);  // set before the threads start
  ZMSTACK_Clear(3);
  ZMSTACK_Write(3, 0xE0640009u, "main thread");
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    // The id is captured by value because the loop changes it; the vector already has its full
    // size, so each thread writes only its own element and needs no lock.
    threads.emplace_back([id, &results] { results[id] = run_thread(id); });
  }
  for (auto &t : threads) t.join();
  for (int id = 0; id < kThreads; ++id) EXPECT_EQ(results[id], "") << id;
  EXPECT_EQ(stack_copy(1), (std::vector<zcom_test::Entry>{{0xE0640009u, "main thread"}}));
  EXPECT_EQ(stack_copy(2), (std::vector<zcom_test::Entry>{{0xE0640009u, "main thread"}}));
  ZMSTACK_Clear(3);
}

}  // namespace
