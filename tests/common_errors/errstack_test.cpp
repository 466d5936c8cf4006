// The stacks themselves: growth, reading, clearing, out to the user and the event log, and
// the printed box.
#include "errstack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors_test_support.h"

namespace {

using zcom_test::Entry;
using zcom_test::Language;
using zcom_test::stack_copy;

// What the event-log hook and the message-box hook received.
struct Captured {
  std::vector<Entry> log_lines;
  // A non-zero value makes capture_log fail with it before it stores any line, which plays the
  // part of a log that cannot be written.
  ResultCode log_result = 0;
  int log_calls = 0;
  std::vector<std::string> boxes;  // caption + "|" + text
  std::vector<unsigned> box_types;
  std::vector<HWND> owners;
};
// The hooks are plain function pointers without a context argument, so what they receive has to go
// into a global; SetUp resets it for each test.
Captured g_captured;

// Counts the call even when it is told to fail. The lines are copied because the entries belong to
// the stack, which is emptied after a successful write.
ResultCode capture_log(const ErrorEntry *entries, int32_t count) {
  ++g_captured.log_calls;
  if (g_captured.log_result != 0) return g_captured.log_result;
  for (int32_t i = 0; i < count; ++i)
    g_captured.log_lines.push_back({entries[i].code, entries[i].text});
  return 0;
}

// Returns at once with ZCOM_IDOK, so a test of the printed box does not wait for a user.
int capture_box(HWND owner, const char *text, const char *caption, unsigned type) {
  g_captured.boxes.push_back(std::string(caption) + "|" + text);
  g_captured.box_types.push_back(type);
  g_captured.owners.push_back(owner);
  return ZCOM_IDOK;
}

class ErrorStacks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_captured = Captured{};
    ZMSTACK_Clear(3);
    ZCOM_SetEventLogHook(&capture_log);
    ZCOM_SetMessageBoxHook(&capture_box);
  }
  void TearDown() override {
    ZMSTACK_Clear(3);
    ZCOM_SetEventLogHook(nullptr);
    ZCOM_SetMessageBoxHook(nullptr);
  }
  // Keeps messages in English for the expected texts. As a member it is set before SetUp runs and
  // undone after TearDown.
  Language language_{false};
};

TEST_F(ErrorStacks, TheEleventhPushGrowsTheStackByTen) {
  // Stacks are numbered from 1 in the ZMSTACK calls but from 0 here, so index 1 is stack 2.
  zcom::ErrorStack &stack = zcom::thread_stack(1);
  EXPECT_EQ(stack.capacity, 0);
  for (int i = 1; i <= 11; ++i) {
    ASSERT_EQ(ZMSTACK_Write(2, 0xE0640009u, std::to_string(i).c_str()), 0u);
    // No memory is taken until the first push, which makes room for 10 entries; pushes 2 to 10 fit
    // in it, and the eleventh raises the room to 20.
    EXPECT_EQ(stack.capacity, i <= 10 ? 10 : 20) << i;
  }
  auto entries = stack_copy(2);
  ASSERT_EQ(entries.size(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(entries[i].text, std::to_string(i + 1));
  EXPECT_EQ(zcom::thread_stack(0).count, 0);  // stack 1 untouched
  ZMSTACK_Clear(2);
  // Clearing gives the memory back instead of just resetting the count, so the next push starts
  // from nothing.
  EXPECT_EQ(stack.capacity, 0);
  EXPECT_EQ(stack.count, 0);
  EXPECT_EQ(stack.entries, nullptr);
}

TEST_F(ErrorStacks, ReadReportsTheChosenStackInPushOrder) {
  ZMSTACK_Write(2, 0xE0640009u, "one");
  // Pushed without a text argument, this code gets its text from the message table, as the read
  // below shows.
  ZMSTACK_Write(2, 0xE0660006u);
  ZMSTACK_Write(2, 0x20640005u, "three");
  ZMSTACK_Write(1, 0xE0640009u, "log only");
  int32_t count1 = -7, count2 = -7;
  // This address is only compared, never followed: it shows whether the call wrote to the pointer.
  ErrorEntry *sentinel = reinterpret_cast<ErrorEntry *>(0x1);
  ErrorEntry *entries1 = sentinel, *entries2 = nullptr;
  EXPECT_EQ(RXReadError(2, &count1, &entries1, &count2, &entries2), 0u);
  EXPECT_EQ(count1, -7);  // the unselected stack's pointers stay as they were
  EXPECT_EQ(entries1, sentinel);
  ASSERT_EQ(count2, 3);
  EXPECT_EQ(entries2[0].code, 0xE0640009u);
  EXPECT_STREQ(entries2[0].text, "one");
  EXPECT_STREQ(entries2[1].text, "Buffer size is insufficient");
  EXPECT_EQ(entries2[2].code, 0x20640005u);
  EXPECT_EQ(stack_copy(1), (std::vector<Entry>{{0xE0640009u, "log only"}}));
  EXPECT_EQ(RXClearError(1), 0u);
  EXPECT_TRUE(stack_copy(1).empty());
  EXPECT_EQ(stack_copy(2).size(), 3u);
}

TEST_F(ErrorStacks, RXWriteErrorPushesLikeWrite) {
  // Mask 3 pushes the same entry on both stacks. The three arguments fill the message: the failing
  // code, the function, and its caller.
  EXPECT_EQ(RXWriteError(3, 0xE0640002u, 0x80070003u, "mkdir", "prepare"), 0u);
  std::string text = "Error 0x80070003 in function mkdir. Calling function: prepare.";
  EXPECT_EQ(stack_copy(1), (std::vector<Entry>{{0xE0640002u, text}}));
  EXPECT_EQ(stack_copy(2), (std::vector<Entry>{{0xE0640002u, text}}));
}

TEST_F(ErrorStacks, OutGivesTheUserTextAndHandsStack1ToTheEventLog) {
  ZMSTACK_Write(1, 0xE0640002u, 0x80070002u, "fopen", "main");
  ZMSTACK_Write(1, 0x20640005u, "info line");
  ZMSTACK_Write(2, 0xE0660006u);
  ZMSTACK_Write(2, 0x80070005u);
  // Starting from a non-null value shows that Out sets the pointer itself.
  char *text = reinterpret_cast<char *>(0x1);
  ASSERT_EQ(ZMSTACK_Out(3, &text), 0u);
  ASSERT_NE(text, nullptr);
  // Each entry of stack 2 becomes one line, "[0xCODE] text" and an LF. Stack 1 goes to the log and
  // does not appear here.
  EXPECT_STREQ(text, "[0xE0660006] Buffer size is insufficient\n[0x80070005] Access is denied. \n");
  ZMEM_free(text);
  EXPECT_EQ(g_captured.log_lines,
            (std::vector<Entry>{
                {0xE0640002u, "Error 0x80070002 in function fopen. Calling function: main."},
                {0x20640005u, "info line"}}));
  EXPECT_TRUE(stack_copy(1).empty());
  EXPECT_TRUE(stack_copy(2).empty());
}

TEST_F(ErrorStacks, OutWithStack2EmptyLeavesTheTextNullAndSkipsAnEmptyLog) {
  char *text = reinterpret_cast<char *>(0x1);
  EXPECT_EQ(ZMSTACK_Out(3, &text), 0u);
  // The pointer is reset to null even when there is no text, so the caller cannot take an old
  // value for a new one.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(g_captured.log_calls, 0);
}

TEST_F(ErrorStacks, OutOfStack2NeedsATextArgument) {
  ZMSTACK_Write(2, 0xE0660006u);
  // There is a text to hand over and nowhere to put it, so the call fails and the entry stays for
  // a later Out.
  EXPECT_EQ(ZMSTACK_Out(2, nullptr), 0xE0640001u);
  EXPECT_EQ(stack_copy(2).size(), 1u);
}

TEST_F(ErrorStacks, AUserLineIsCutTo4095Characters) {
  std::string long_text(4095, 'b');
  ZMSTACK_Write(2, 0xE0640009u, long_text.c_str());
  ZMSTACK_Write(2, 0xE0640009u, "next");
  char *text = nullptr;
  ASSERT_EQ(ZMSTACK_Out(2, &text), 0u);
  std::string line1 = "[0xE0640009] " + long_text;
  // The prefix takes 13 characters, which leaves room for 4082 of the 4095 b's. The cut also
  // removes the line's LF, so the next entry follows directly on the same line.
  line1.resize(4095);
  EXPECT_EQ(std::string(text), line1 + "[0xE0640009] next\n");
  ZMEM_free(text);
}

TEST_F(ErrorStacks, OutWithoutAnEventLogKeepsBothStacks) {
  ZCOM_SetEventLogHook(nullptr);
  ZMSTACK_Write(1, 0xE0640009u, "for the log");
  ZMSTACK_Write(2, 0xE0640009u, "for the user");
  char *text = nullptr;
  // The user text is built before the log is tried, so it is handed out even though the call fails
  // and must still be freed.
  EXPECT_EQ(ZMSTACK_Out(3, &text), 0xE0640001u);
  EXPECT_STREQ(text, "[0xE0640009] for the user\n");  // built so far; the caller frees it
  ZMEM_free(text);
  EXPECT_EQ(stack_copy(1).size(), 1u);
  EXPECT_EQ(stack_copy(2).size(), 1u);
  EXPECT_EQ(ZMSTACK_Out(1, nullptr), 0xE0640001u);
  EXPECT_EQ(stack_copy(1).size(), 1u);
}

TEST_F(ErrorStacks, AFailingEventLogWriteKeepsBothStacks) {
  g_captured.log_result = 0x80070020u;
  ZMSTACK_Write(1, 0xE0640009u, "for the log");
  ZMSTACK_Write(2, 0xE0640009u, "for the user");
  char *text = nullptr;
  // The hook's own failure code is passed through, and neither stack is emptied, so nothing is
  // lost before a retry.
  EXPECT_EQ(ZMSTACK_Out(3, &text), 0x80070020u);
  ZMEM_free(text);
  EXPECT_EQ(stack_copy(1).size(), 1u);
  EXPECT_EQ(stack_copy(2).size(), 1u);
  g_captured.log_result = 0;
  // With the log working again, a second call delivers the entry that was held back.
  EXPECT_EQ(ZMSTACK_Out(1, nullptr), 0u);
  EXPECT_EQ(g_captured.log_lines, (std::vector<Entry>{{0xE0640009u, "for the log"}}));
  EXPECT_TRUE(stack_copy(1).empty());
  EXPECT_EQ(stack_copy(2).size(), 1u);  // only the chosen stack is emptied
}

// A long-running thread flushes its stacks every pass: while the log cannot be written, the
// keeper gets each entry once and the stacks do not grow pass after pass.
std::vector<Entry> g_kept;
// One element per call of the keeper, so its size also tells how often the keeper ran.
std::vector<ResultCode> g_kept_failures;
// Copies the entries, since the stack they come from is emptied once the keeper has them.
void keep(const ErrorEntry *entries, int32_t count, ResultCode failure) {
  for (int32_t i = 0; i < count; ++i) g_kept.push_back({entries[i].code, entries[i].text});
  g_kept_failures.push_back(failure);
}

TEST_F(ErrorStacks, AKeeperTakesWhatTheFailingLogCannotAndTheStacksStayBounded) {
  g_kept.clear();
  g_kept_failures.clear();
  ZCOM_SetUnwrittenLogHook(&keep);
  g_captured.log_result = 0x80070003u;
  for (int pass = 1; pass <= 3; ++pass) {
    ZMSTACK_Write(1, 0xE0640009u, ("pass " + std::to_string(pass)).c_str());
    ZMSTACK_Write(2, 0xE0640009u, "for the user");
    char *text = nullptr;
    // With a keeper in place a failing log no longer fails the call: the entries have found a
    // taker, so both stacks are emptied.
    EXPECT_EQ(ZMSTACK_Out(3, &text), 0u);
    EXPECT_STREQ(text, "[0xE0640009] for the user\n");
    ZMEM_free(text);
    EXPECT_TRUE(stack_copy(1).empty()) << pass;
    EXPECT_TRUE(stack_copy(2).empty()) << pass;
  }
  EXPECT_EQ(g_kept,
            (std::vector<Entry>{
                {0xE0640009u, "pass 1"}, {0xE0640009u, "pass 2"}, {0xE0640009u, "pass 3"}}));
  // The keeper is told why the log failed: the hook's code, once for each of the three passes.
  EXPECT_EQ(g_kept_failures, (std::vector<ResultCode>(3, 0x80070003u)));
  // A log that works again gets the entries itself; the keeper sees nothing.
  g_captured.log_result = 0;
  ZMSTACK_Write(1, 0xE0640009u, "written");
  EXPECT_EQ(ZMSTACK_Out(1, nullptr), 0u);
  EXPECT_EQ(g_kept.size(), 3u);
  // Without an event log in the process at all the stacks keep their entries, as before.
  ZCOM_SetEventLogHook(nullptr);
  ZMSTACK_Write(1, 0xE0640009u, "nowhere");
  // Here the keeper is still set but is not called: it stands in for a log that fails, not for one
  // that is absent.
  EXPECT_EQ(ZMSTACK_Out(1, nullptr), 0xE0640001u);
  EXPECT_EQ(stack_copy(1).size(), 1u);
  // TearDown resets the log and box hooks but not this one, so it has to be removed here or it
  // would change later tests.
  ZCOM_SetUnwrittenLogHook(nullptr);
}

TEST_F(ErrorStacks, PrintErrorShowsStack2InAnErrorBox) {
  HWND owner = reinterpret_cast<HWND>(0x1234);
  ZMSTACK_Write(3, 0xE0660006u);
  EXPECT_EQ(RXPrintError(owner, 3), 0u);
  ASSERT_EQ(g_captured.boxes.size(), 1u);
  // The caption is zcom, and the text is the one Out builds from stack 2. The copy on stack 1 goes
  // to the event log in the same call.
  EXPECT_EQ(g_captured.boxes[0], "zcom|[0xE0660006] Buffer size is insufficient\n");
  EXPECT_EQ(g_captured.box_types[0], ZCOM_MB_ICONERROR | ZCOM_MB_SETFOREGROUND);
  EXPECT_EQ(g_captured.owners[0], owner);
  EXPECT_EQ(g_captured.log_lines.size(), 1u);
  EXPECT_TRUE(stack_copy(1).empty());
  EXPECT_TRUE(stack_copy(2).empty());
}

TEST_F(ErrorStacks, PrintErrorWithNothingForTheUserShowsNoBox) {
  ZMSTACK_Write(1, 0xE0640009u, "log only");
  // An empty stack 2 gives a null text, which means no box, but stack 1 still reaches the log.
  EXPECT_EQ(RXPrintError(nullptr, 3), 0u);
  EXPECT_TRUE(g_captured.boxes.empty());
  EXPECT_EQ(g_captured.log_lines.size(), 1u);
}

TEST_F(ErrorStacks, PrintErrorReturnsTheOutFailureWithoutABox) {
  ZCOM_SetEventLogHook(nullptr);
  ZMSTACK_Write(3, 0xE0660006u);
  // The Out failure is returned as it is. The user's entry stays on stack 2, so it can be shown
  // once the log works.
  EXPECT_EQ(RXPrintError(nullptr, 3), 0xE0640001u);
  EXPECT_TRUE(g_captured.boxes.empty());
  EXPECT_EQ(stack_copy(2).size(), 1u);
}

TEST_F(ErrorStacks, TheDefaultBoxWritesToStderrAndReturnsAtOnce) {
  // Without a hook the default box is in use; it needs no display and no answer.
  ZCOM_SetMessageBoxHook(nullptr);
  ZMSTACK_Write(2, 0xE0660006u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RXPrintError(nullptr, 2), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zcom: [0xE0660006] Buffer size is insufficient\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ZCOM_MessageBox(nullptr, "no newline", "caption", ZCOM_MB_OK), ZCOM_IDOK);
  // An LF is added only where the text does not end in one: the printed error above has its own
  // and gets no second, while this text gets one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "caption: no newline\n");
}

}  // namespace
