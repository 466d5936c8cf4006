// Eight threads open messages of two users at once, as IMAP connections (read pass under the
// folder lock, like FETCH) and as the show-results pass: every opening gives the cleartext,
// the side files end up with one consistent record, and the run is clean under the thread
// sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/mime/mfmessage.h"
#include "core/open/openctx.h"
#include "open_fixture.h"
#include "support/scratch.h"

using namespace open_test;

// GLib (under GMime) synchronises with its own futex-based locks and atomics, which are not
// instrumented, so the sanitizer cannot see that ordering (its slice allocator is replaced by
// malloc through the test's environment, see CMakeLists.txt). Only accesses made inside GLib
// or GMime are left out; every access in the gateway's own code is still checked.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
  return "race:libglib-2.0.so\nrace:libgmime-3.0.so\nrace:libgobject-2.0.so\n";
}

namespace {

struct Stored {
  std::string folder;
  imapmes record;
  std::string text;
};

TEST(OpeningThreads, EightThreadsOpenMessagesOfTwoUsers) {
  Gateway gw;
  const Plain plain;
  std::vector<Stored> messages;
  for (int i = 0; i < 4; ++i) {
    const bool to_bob = i % 2 == 0;
    const std::string from = to_bob ? kAlice : kBob, to = to_bob ? kBob : kAlice;
    Stored s;
    s.folder = gw.folder(to, "INBOX");
    s.text = gw.protected_mime(from, to, plain, 3);
    s.record = gw.store(s.folder, "t" + std::to_string(i), s.text, 0, uint32_t(i + 1));
    messages.push_back(s);
  }
  for (const std::string &f : {gw.folder(kAlice, "INBOX"), gw.folder(kBob, "INBOX")})
    ASSERT_EQ(load_mailbox(f), kStoreLoaded);

  // GLib creates each GObject class on first use with its own, uninstrumented
  // synchronisation; one opening before the threads start creates them all, so the sanitizer
  // sees them made before any thread runs.
  {
    imapmes warm = gw.store(gw.folder(kBob, "Drafts"), "warm", messages[0].text, 0);
    std::string text = messages[0].text, decoded;
    ASSERT_EQ(InProc(text, decoded, &warm, 0), 0u);
    mfmessage mfm(decoded);
    nfmessage m;
    ASSERT_EQ(mfm.mf2nf(m), 0u);
  }

  constexpr int kThreads = 8, kRounds = 3;
  std::atomic<int> opened{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const Stored &s = messages[size_t(t + round) % messages.size()];
        if (t == 0 && round == 0) {  // one show-results pass among the reads
          shresitem item;
          item.folder = s.folder;
          item.record = s.record;
          item.record.flags = 2;  // queued after the client set \Seen: no dialog
          if (showres_read_file(item) != 0) ++failures;
          continue;
        }
        syncmbox lock(s.folder);  // as FETCH holds the selected folder
        imapmes record = s.record;
        std::string text = zvtest::slurp(record.pathname()), decoded;
        if (InProc(text, decoded, &record, 0) != 0 || decoded.empty()) {
          ++failures;
          continue;
        }
        nfmessage m;
        mfmessage mfm(decoded);
        if (mfm.mf2nf(m) != 0 || m.textbody != plain.body) ++failures;
        else ++opened;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(opened, kThreads * kRounds - 1);
  for (const Stored &s : messages) {
    EXPECT_FALSE(side_string(s.record.fname(), "hash").empty()) << s.record.fname();
    EXPECT_EQ(side_number(s.record.fname(), "crflags") & 3u, 3u) << s.record.fname();
    EXPECT_EQ(zvtest::slurp(s.record.pathname()), s.text) << "read passes never rewrite";
  }
}

}  // namespace
