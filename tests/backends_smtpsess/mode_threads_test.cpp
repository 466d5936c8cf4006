// The connection modes of an account are stored by the worker thread that found a working
// mode while other threads use the same account record: the fetch thread starts the POP3
// account (storing the incoming mode) and the submit thread sends queued messages (storing
// the outgoing mode) at the same time, while a third thread keeps copying the account, as
// any reader of the shared configuration does.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "submit_fixture.h"

namespace {

using namespace submit_fixture;

TEST_F(Submission, ModesAreStoredWhileOtherThreadsUseTheAccount) {
  const int pop3_port = zvtest::free_loopback_port();
  ScriptedServer pop3(pop3_port, sink, "answering_pop3.py");
  ASSERT_TRUE(pop3.ok()) << "POP3 server did not start";
  UserParams &account = cfg->users.front();
  account.port = pop3_port;
  account.usetlsin = 0;
  constexpr int kRounds = 4;
  std::vector<std::string> sides;
  for (int i = 0; i < kRounds; ++i) sides.push_back(queue({"bob@test.local"}));

  std::atomic<bool> done{false};
  std::atomic<int> copies{0};
  std::thread reader([&] {
    while (!done.load()) {
      const UserParams copy = account;  // the record as another thread sees it
      if (copy.usetlsin == 0 && copy.usetlsout == 0) ++copies;
    }
  });
  std::vector<uint32_t> fetched(kRounds, 1);
  std::thread fetch([&] {
    const std::string root = cfg->users_folder + kAlice;
    for (int i = 0; i < kRounds; ++i) fetched[i] = sess->SyncFoldersPop3(root, account);
  });
  for (const std::string &side : sides) EXPECT_EQ(submit(side), 0u);
  fetch.join();
  done.store(true);
  reader.join();

  for (uint32_t rc : fetched) EXPECT_EQ(rc, 0u) << std::hex << rc;
  EXPECT_EQ(account.usetlsin, 0);  // the modes that worked: plain, as configured
  EXPECT_EQ(account.usetlsout, 0);
  EXPECT_GT(copies.load(), 0);
  EXPECT_EQ(emls(sink).size(), size_t(kRounds));
  EXPECT_EQ(emls(folder("Sent")).size(), size_t(kRounds));
}

}  // namespace
