// The parked IMAP login crosses threads as in the running program: the start-up mirror parks
// it on the main thread, the fetch thread's folder pass takes it over and a later mirror on
// that thread parks another, which a pass on the main thread takes back; the session's end
// logs out what is left. Meanwhile a third thread keeps asking the lot for another account's
// connection, which must neither get nor drop this one.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sync_fixture.h"

using namespace synctest;

TEST_F(SyncTest, ParkedLoginIsHandedOverBetweenThreads) {
  start_server();
  dv->put_message("m1", message(1));
  // Three LOGINs pass, the three mirrors'; a fourth is cut, so a pass that logs in again
  // instead of taking over fails.
  peers::Child proxy({"/usr/bin/python3",
                      std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/cut_proxy.py",
                      "10144", "143", "c", "LOGIN", "4"});
  ASSERT_TRUE(proxy.wait_line("ready"));
  user().port = 10144;
  ASSERT_EQ(mirror(), 0u);

  UserParams other_account = user();
  other_account.username = "bob@test.local";
  const std::string other_key = imap_parking::key_of(other_account);
  std::atomic<bool> done{false};
  std::atomic<int> other_got{0};
  std::thread other([&] {
    while (!done.load()) {
      if (sess->parked_imap().take(other_key)) other_got.fetch_add(1);
      std::this_thread::yield();
    }
  });

  uint32_t fetch_pass = 1, fetch_mirror = 1;
  std::thread fetch([&] {
    fetch_pass = sync("INBOX");
    server_save("INBOX", message(2));
    user().folders.clear();
    fetch_mirror = sess->SyncFoldersImap(root, user());
    ZMSTACK_Clear(3);
  });
  fetch.join();
  EXPECT_EQ(fetch_pass, 0u) << "the fetch thread's pass logged in again";
  EXPECT_EQ(fetch_mirror, 0u);
  reload();
  EXPECT_EQ(sync("INBOX"), 0u) << "the main thread's pass logged in again";
  // The fetch thread's mirror parks once more; the session's end logs it out.
  std::thread([&] {
    user().folders.clear();
    EXPECT_EQ(sess->SyncFoldersImap(root, user()), 0u);
    ZMSTACK_Clear(3);
  }).join();
  done.store(true);
  other.join();
  EXPECT_EQ(other_got.load(), 0);
  sess.reset();
  ZMSTACK_Clear(3);
  user().port = 143;
  sess = std::make_unique<SMTPSess>(cfg.get());
  reload();
  expect_level("INBOX", "INBOX");
  EXPECT_EQ(local_messages("INBOX").size(), 2u);
}
