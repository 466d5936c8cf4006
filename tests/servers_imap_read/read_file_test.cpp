// The text FETCH serves: the cleartext of a protected message through the opening pass, a
// plain message as stored; both read caches keyed by the file's version, so that no
// rewritten, replaced or removed file is ever answered from them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "../core_open/open_fixture.h"
#include "core/open/openctx.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_read_cache.h"
#include "servers/imap/imap_session.h"
#include "support/scratch.h"

namespace {

using open_test::Gateway;
using open_test::kAlice;
using open_test::kBob;
using open_test::Plain;

void overwrite_keeping_time(const std::string &path, const std::string &data) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Replaces the file by rename (as the atomic writers do), with the old size and times.
void replace_keeping_time(const std::string &path, const std::string &data) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
}

void add_side_key(const imapmes &r, const std::string &line) {
  std::ofstream out(r.fname(), std::ios::binary | std::ios::app);
  out << line << "\n";
}

std::string base64(const std::string &data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

class ReadPath : public ::testing::Test {
 protected:
  void SetUp() override {
    message_view_cache().clear();
    decoded_text_cache().clear();
    set_read_cache_bounds(kDefaultViewCacheBytes, kDefaultTextCacheBytes);
  }
  void TearDown() override { SetUp(); }

  imapmes receive(const std::string &name, uint32_t flags = 0, const Plain &plain = Plain()) {
    return gw_.store(gw_.folder(kBob, "INBOX"), name, gw_.protected_mime(kAlice, kBob, plain, 3),
                     flags);
  }

  Gateway gw_;
  thread_imap_ctx ctx_{INVALID_SOCKET, imap_settings()};
};

TEST_F(ReadPath, ProtectedMessageIsServedDecodedAndCached) {
  Plain plain;
  imapmes r = receive("m1");
  const std::string stored = zvtest::slurp(r.pathname());

  const std::string first = ctx_.read_file(r);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, stored);
  EXPECT_NE(first.find("notes.txt"), std::string::npos) << first.substr(0, 2000);
  EXPECT_EQ(first.find("smime.p7m"), std::string::npos);

  // The same file version: the second read is the cached cleartext.
  const uint64_t hits = decoded_text_cache().stats().hits;
  EXPECT_EQ(ctx_.read_file(r), first);
  EXPECT_EQ(decoded_text_cache().stats().hits, hits + 1);

  // Overwritten in place with the same size and times: only the change time tells, and the
  // old cleartext is not served for it.
  overwrite_keeping_time(r.pathname(), std::string(stored.size(), 'x'));
  EXPECT_EQ(ctx_.read_file(r), std::string(stored.size(), 'x'));

  // A rewritten file (new time) is read again: here it is no longer protected.
  const std::string plain_text = gw_.plain_mime(kAlice, kBob, plain);
  {
    std::ofstream out(r.pathname(), std::ios::binary | std::ios::trunc);
    out << plain_text;
  }
  struct timespec later[2] = {{0, UTIME_NOW}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, r.pathname().c_str(), later, 0), 0);
  EXPECT_EQ(ctx_.read_file(r), plain_text);
}

TEST_F(ReadPath, PlainMessageAsStoredAndMissingFileEmpty) {
  const std::string folder = gw_.folder(kBob, "INBOX");
  const std::string text = "Subject: plain\r\n\r\nbody\r\n";
  imapmes r = gw_.store(folder, "p1", text, 0);
  EXPECT_EQ(ctx_.read_file(r), text);
  r.set_pathname(r.pathname() + ".gone");
  EXPECT_EQ(ctx_.read_file(r), "");
}

// The view answers size, envelope and structure of the cleartext without opening the
// message again: with the cleartext dropped from the text cache, a view-only read gives the
// view and no text.
TEST_F(ReadPath, ViewOfAProtectedMessageComesWithoutOpeningIt) {
  imapmes r = receive("v1");
  const served_message first = ctx_.read_served(r, true);
  ASSERT_TRUE(first.text && first.view);
  EXPECT_FALSE(first.view->as_stored);
  EXPECT_EQ(first.view->size, first.text->size());
  EXPECT_NE(first.view->envelope.find("<outer-1@test.local>"), std::string::npos)
      << first.view->envelope;
  EXPECT_NE(first.view->bodystructure.find("\"notes.txt\""), std::string::npos)
      << first.view->bodystructure;
  EXPECT_NE(first.view->header_block.find("Message-Id: <outer-1@test.local>\r\n"),
            std::string::npos);
  EXPECT_EQ(first.view->header_block, first.text->substr(0, first.view->header_block.size()));

  decoded_text_cache().clear();
  const served_message again = ctx_.read_served(r, false);
  EXPECT_FALSE(again.text) << "the view alone was asked for and cached";
  ASSERT_TRUE(again.view);
  EXPECT_EQ(again.view.get(), first.view.get());
  // The text is made again when it is asked for.
  const served_message text = ctx_.read_served(r, true);
  ASSERT_TRUE(text.text);
  EXPECT_EQ(*text.text, *first.text);
}

// Stale views: a file replaced by rename with the same size and times (another inode), and
// the stored message rewritten by the show-results pass (kept decoded).
TEST_F(ReadPath, ReplacedAndRewrittenFilesAreNotAnsweredFromTheCaches) {
  imapmes r = receive("s1", kFlagSeen);
  const served_message before = ctx_.read_served(r, true);
  ASSERT_TRUE(before.view);
  ASSERT_FALSE(before.view->as_stored);

  const std::string other = "Subject: other\r\n\r\n" + std::string(100, 'o') + "\r\n";
  const std::string stored = zvtest::slurp(r.pathname());
  const std::string same_size = other + std::string(stored.size() - other.size(), 'p');
  replace_keeping_time(r.pathname(), same_size);
  const served_message replaced = ctx_.read_served(r, false);
  ASSERT_TRUE(replaced.view);
  EXPECT_TRUE(replaced.view->as_stored);
  EXPECT_NE(replaced.view->envelope.find("\"other\""), std::string::npos);

  imapmes q = receive("s2", kFlagSeen);
  ASSERT_FALSE(ctx_.read_served(q, false).view->as_stored);
  gw_.set("InSaveType", 2);
  shresitem item;
  item.folder = gw_.folder(kBob, "INBOX");
  item.record = q;
  ASSERT_EQ(showres_read_file(item), 0u) << open_test::stack_texts(1);
  const served_message rewritten = ctx_.read_served(q, true);
  ASSERT_TRUE(rewritten.view && rewritten.text);
  EXPECT_TRUE(rewritten.view->as_stored) << "the file holds the decoded message now";
  EXPECT_EQ(*rewritten.text, zvtest::slurp(q.pathname()));
  EXPECT_EQ(rewritten.view->size, rewritten.text->size());
}

// A message whose side file records that it is not protected is served as stored without
// the opening pass: a container behind crflags 0 stays the container. Without the key the
// message is opened.
TEST_F(ReadPath, SideFileThatSaysUnprotectedSkipsTheOpening) {
  imapmes marked = receive("c0");
  add_side_key(marked, "crflags|U=0");
  const std::string stored = zvtest::slurp(marked.pathname());
  const served_message a = ctx_.read_served(marked, true);
  ASSERT_TRUE(a.text && a.view);
  EXPECT_EQ(*a.text, stored);
  EXPECT_TRUE(a.view->as_stored);
  EXPECT_EQ(decoded_text_cache().stats().entries, 0u);

  imapmes signed_only = receive("c2");
  add_side_key(signed_only, "crflags|U=2");
  EXPECT_NE(ctx_.read_file(signed_only), zvtest::slurp(signed_only.pathname()));
  imapmes unknown = receive("cx");
  EXPECT_NE(ctx_.read_file(unknown), zvtest::slurp(unknown.pathname()));
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The main configuration file is read by the first opening and again only after it changed,
// not once per message.
TEST_F(ReadPath, SettingsAreReadOnceAndAgainWhenTheFileChanges) {
  zvtest::ScratchDir logs;
  const unsigned mask = get_jlvl();
  set_jlog_name_ext((logs.path() + "/t").c_str(), "", "jlog.txt");
  set_jlvl(1);
  std::vector<imapmes> records;
  for (int i = 0; i < 4; ++i) records.push_back(receive("o" + std::to_string(i)));
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(ctx_.read_file(records[i]), zvtest::slurp(records[i].pathname()));
  const std::string opened = "Open conf file: " + std::string(gw_.cfg->confpath);
  EXPECT_EQ(count_of(zvtest::slurp(logs.path() + "/t_jlog.txt"), opened), 1u);
  // Containers named smime.p7m are passed on unopened from now on.
  gw_.set("InputMessageFlags", 0x1000);
  EXPECT_EQ(ctx_.read_file(records[3]), zvtest::slurp(records[3].pathname()));
  set_jlvl(mask);
  set_jlog_name_ext("", "", "");
}

// Lines of a log text that name a function's entry or exit.
std::vector<std::string> trace_lines(const std::string &log) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t text = line.find("] ");
    if (text != std::string::npos &&
        (line.compare(text + 2, 6, "Enter ") == 0 || line.compare(text + 2, 5, "Exit ") == 0))
      out.push_back(line.substr(text + 2));
    start = end + 1;
  }
  return out;
}

// At the default level the debug log holds no entry or exit line per message opened: the
// opening pass's function traces are message-conversion details (level 2).
TEST_F(ReadPath, OpeningWritesNoEntryOrExitLinesAtTheDefaultLevel) {
  zvtest::ScratchDir logs;
  const unsigned mask = get_jlvl();
  std::vector<imapmes> records;
  for (int i = 0; i < 3; ++i) records.push_back(receive("t" + std::to_string(i)));
  struct Case {
    unsigned mask;
    bool traced;
  };
  for (const Case c : {Case{1, false}, Case{1 | 2, true}}) {
    set_jlog_name_ext((logs.path() + "/m" + std::to_string(c.mask)).c_str(), "", "jlog.txt");
    set_jlvl(c.mask);
    decoded_text_cache().clear();
    message_view_cache().clear();
    for (const imapmes &r : records) EXPECT_NE(ctx_.read_file(r), zvtest::slurp(r.pathname()));
    jlog_flush();
    const auto lines =
        trace_lines(zvtest::slurp(logs.path() + "/m" + std::to_string(c.mask) + "_jlog.txt"));
    if (c.traced) {
      EXPECT_GE(lines.size(), 3u * 2) << "mask " << c.mask;
    } else {
      std::string all;
      for (const auto &l : lines) all += l + "\n";
      EXPECT_TRUE(lines.empty()) << all;
    }
  }
  set_jlvl(mask);
  set_jlog_name_ext("", "", "");
}

// The text cache holds no more than its bound, however many messages are read; a text
// larger than the bound is served but not kept.
TEST_F(ReadPath, TextCacheBoundHoldsOverAFolderLargerThanIt) {
  std::vector<imapmes> records;
  for (int i = 0; i < 6; ++i) records.push_back(receive("b" + std::to_string(i), 0));
  const size_t one = ctx_.read_file(records[0]).size();
  decoded_text_cache().clear();
  const size_t bound = 2 * one + 2 * 1024;
  set_read_cache_bounds(kDefaultViewCacheBytes, bound);
  for (const auto &r : records) ASSERT_FALSE(ctx_.read_file(r).empty());
  const read_cache_stats s = decoded_text_cache().stats();
  EXPECT_LE(s.charged, bound);
  EXPECT_EQ(s.entries, 2u);
  EXPECT_GE(s.evictions, 4u);
  set_read_cache_bounds(kDefaultViewCacheBytes, one / 2);
  EXPECT_EQ(decoded_text_cache().stats().entries, 0u);
  EXPECT_FALSE(ctx_.read_file(records[0]).empty());
  EXPECT_EQ(decoded_text_cache().stats().entries, 0u);
}

// Bytes the allocator has handed out and not taken back (both of its kinds of block).
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// What the caches hold is measured, not only counted: reading a folder whose cleartexts and
// views are several times the bounds grows the heap by no more than the bounds (and a little
// for the allocator), and emptying the caches gives the memory back.
TEST_F(ReadPath, HeapStaysWithinTheBoundsOverAFolderLargerThanThem) {
  Plain plain;
  plain.body.clear();
  for (int i = 0; plain.body.size() < 300 * 1024; ++i)
    plain.body += "line " + std::to_string(i) + " of a long report, read again and again\r\n";
  std::vector<imapmes> records;
  for (int i = 0; i < 12; ++i) records.push_back(receive("h" + std::to_string(i), 0, plain));
  // The first opening sets up what every later one uses (certificates, converters).
  const size_t one_text = ctx_.read_file(records[0]).size();
  const size_t one_view = ctx_.read_served(records[0], false).view->bytes();
  SetUp();
  const size_t text_bound = 2 * one_text + 4096, view_bound = 3 * one_view + 1024;
  set_read_cache_bounds(view_bound, text_bound);
  ASSERT_GT(records.size() * one_text, 4 * text_bound);

  const size_t before = heap_in_use();
  for (int round = 0; round < 2; ++round)
    for (const auto &r : records) {
      ASSERT_EQ(ctx_.read_file(r).size(), one_text);
      ASSERT_NE(ctx_.read_served(r, false).view, nullptr);
    }
  const size_t grown = heap_in_use() - std::min(before, heap_in_use());
  EXPECT_LE(grown, text_bound + view_bound + 256 * 1024)
      << "texts of " << one_text << " bytes, views of " << one_view;
  EXPECT_EQ(decoded_text_cache().stats().entries, 2u);
  EXPECT_EQ(message_view_cache().stats().entries, 3u);

  SetUp();
  const size_t left = heap_in_use() - std::min(before, heap_in_use());
  EXPECT_LE(left, 128u * 1024) << "bytes kept after the caches were emptied";
}

// Reading protected messages leaves no cleartext in any file: afterwards no file under the
// gateway's folders holds the sender's words, raw or in the served (base64) form.
TEST_F(ReadPath, NoCleartextReachesAFile) {
  Plain plain;
  plain.body = "marker-7f3a9 of the cleartext\r\n";
  plain.files = {{"secret.txt", "attached-9c1d2 bytes", ""}};
  const std::string encoded = base64(plain.body);
  for (int i = 0; i < 3; ++i) {
    imapmes r = receive("n" + std::to_string(i), 0, plain);
    const std::string text = ctx_.read_file(r);
    ASSERT_NE(text.find(encoded), std::string::npos) << text.substr(0, 1500);
    ASSERT_NE(ctx_.read_served(r, false).view, nullptr);
  }
  for (const auto &entry : std::filesystem::recursive_directory_iterator(gw_.dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string data = zvtest::slurp(entry.path().string());
    EXPECT_EQ(data.find("marker-7f3a9"), std::string::npos) << entry.path();
    EXPECT_EQ(data.find(encoded), std::string::npos) << entry.path();
    EXPECT_EQ(data.find(base64(plain.files[0].data)), std::string::npos) << entry.path();
  }
}

}  // namespace

// A record leaving its mailbox, whoever removes it and by either of its names, takes the
// cleartext and the view made of its message with it; the other messages keep theirs.
TEST_F(ReadPath, RemovedRecordTakesItsCacheEntriesWithIt) {
  imapbox box;
  for (const char *name : {"r1", "r2", "r3"}) box.insert(receive(name));
  const std::vector<imapmes> records(box.m_messages.begin(), box.m_messages.end());
  for (const auto &r : records) ASSERT_FALSE(ctx_.read_file(r).empty());
  ASSERT_EQ(decoded_text_cache().stats().entries, 3u);
  ASSERT_EQ(message_view_cache().stats().entries, 3u);

  ASSERT_TRUE(box.erase(records[0].fname()));     // as a synchronisation pass names it
  ASSERT_TRUE(box.erase(records[1].pathname()));  // by its message file
  EXPECT_EQ(decoded_text_cache().stats().entries, 1u);
  EXPECT_EQ(message_view_cache().stats().entries, 1u);
  const uint64_t hits = decoded_text_cache().stats().hits;
  EXPECT_FALSE(ctx_.read_file(records[2]).empty());
  EXPECT_EQ(decoded_text_cache().stats().hits, hits + 1) << "the kept message's text is gone";
}
