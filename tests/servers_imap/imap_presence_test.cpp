// Which message files of a folder are there, for the commands answered from the records: one
// listing of the folder, used again by later commands only while the folder is unchanged and
// had settled when it was listed.
#include "servers/imap/imap_presence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/scratch.h"

namespace {

void touch(const std::string &path) { std::ofstream(path) << "x"; }

TEST(MessagePresence, ListingIsKeptOnlyWhileTheFolderIsUnchangedAndSettled) {
  zvtest::ScratchDir scratch;
  const std::string box = scratch.path() + "/INBOX";
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  touch(box + "/a.eml");
  touch(box + "/b.eml");
  touch(scratch.path() + "/outside.eml");

  struct Step {
    const char *what;
    void (*change)(const std::string &box);
    bool wait_settled;
    uint64_t new_listings;
    bool a, b, c;
  };
  const Step steps[] = {
      {"just made: listed", nullptr, false, 1, true, true, false},
      {"not settled: listed again", nullptr, false, 1, true, true, false},
      {"settled: listed once more and kept", nullptr, true, 1, true, true, false},
      {"unchanged: the kept listing", nullptr, false, 0, true, true, false},
      {"a file removed: listed", [](const std::string &b) { ::unlink((b + "/b.eml").c_str()); },
       false, 1, true, false, false},
      {"settled after the removal", nullptr, true, 1, true, false, false},
      {"a file added: listed", [](const std::string &b) { touch(b + "/c.eml"); }, false, 1, true,
       false, true},
  };
  for (const Step &s : steps) {
    if (s.change) s.change(box);
    if (s.wait_settled) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const uint64_t before = message_presence::listings();
    message_presence presence(box + "/");
    EXPECT_EQ(presence.present(box + "/a.eml"), s.a) << s.what;
    EXPECT_EQ(presence.present(box + "/b.eml"), s.b) << s.what;
    EXPECT_EQ(presence.present(box + "/c.eml"), s.c) << s.what;
    // A file outside the folder is looked up on its own, listing nothing.
    EXPECT_TRUE(presence.present(scratch.path() + "/outside.eml")) << s.what;
    EXPECT_EQ(message_presence::listings() - before, s.new_listings) << s.what;
  }
}

}  // namespace
