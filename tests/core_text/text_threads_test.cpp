// The text helpers are called from every gateway thread at once: connection threads convert
// mailbox names and dates while the loader may set the store's root.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/text/charset_convert.h"
#include "core/text/date_text.h"
#include "core/text/mailbox_names.h"

namespace {

TEST(TextThreads, ConversionsAndStoreRootFromManyThreads) {
  const std::string inbox_ru = "\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5";  // Входящие
  std::atomic<int> wrong{0};
  // The root is set before the threads start: thread 0 then keeps re-setting it.
  set_store_root("/data/Sent/users");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        int status = -1;
        if (utf7m_to_host("&BBIERQQ+BDQETwRJBDgENQ-", status) != inbox_ru || status != 0) ++wrong;
        if (to_host("\xD0\x90", "utf-8") != "\xC0") ++wrong;
        if (time_t_from_string(imap_date_string(1700000000 + i)) != 1700000000 + i) ++wrong;
        if (t == 0) set_store_root(i % 2 ? "/data/Sent/users" : "/data/Sent/users/");
        if (path_has_component("/data/Sent/users/a@b/INBOX/1", "Sent") != 0) ++wrong;
      }
    });
  }
  for (auto &th : threads) th.join();
  set_store_root("");
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
