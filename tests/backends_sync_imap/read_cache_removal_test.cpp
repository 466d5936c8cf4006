// What the local IMAP server's read caches made of a message goes when a synchronisation
// pass removes the message (here: expunged on the server by another client), not only when
// the local client expunges it.
#include <sys/stat.h>

#include <algorithm>

#include "fs/file_ops.h"
#include "servers/imap/imap_read_cache.h"
#include "servers/imap/imap_session.h"
#include "sync_fixture.h"

using namespace synctest;

namespace {

struct cleared_caches {
  cleared_caches() { clear(); }
  ~cleared_caches() { clear(); }
  static void clear() {
    message_view_cache().clear();
    decoded_text_cache().clear();
  }
};

// Reads every message of the mailbox as FETCH BODY[] does; the texts, in record order.
std::vector<std::string> read_all(const std::string &folder) {
  syncmbox box(folder);
  thread_imap_ctx ctx{INVALID_SOCKET, imap_settings()};
  std::vector<std::string> texts;
  for (const auto &record : box.entry().ib.m_messages) texts.push_back(ctx.read_file(record));
  return texts;
}

}  // namespace

TEST_F(SyncTest, MessageRemovedByAPassLeavesTheReadCaches) {
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 3u);
  std::sort(local.begin(), local.end(), [](const auto &a, const auto &b) {
    return std::stoul(a.entryid) < std::stoul(b.entryid);
  });

  cleared_caches caches;
  for (const auto &text : read_all(folder("INBOX"))) ASSERT_FALSE(text.empty());
  ASSERT_EQ(message_view_cache().stats().entries, 3u);

  // Another client expunges message 2 on the server: the pass removes the local copy.
  doveadm("expunge -u " + std::string(kUser) + " mailbox INBOX uid " + local[1].entryid);
  ASSERT_EQ(sync("INBOX"), 0u);
  ASSERT_EQ(local_messages("INBOX").size(), 2u);
  EXPECT_EQ(message_view_cache().stats().entries, 2u) << "the removed message's view stays";

  // The messages still there keep theirs.
  for (const size_t kept : {0u, 2u}) {
    struct ::stat st;
    ASSERT_TRUE(zv::stat_path(local[kept].eml, st));
    EXPECT_NE(message_view_cache().find(identity_of(local[kept].eml, st)), nullptr)
        << local[kept].eml;
  }
}
