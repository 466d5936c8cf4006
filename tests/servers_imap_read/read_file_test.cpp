// The text FETCH serves: the cleartext of a protected message through the opening pass, with
// the last one kept; a plain message as stored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "../core_open/open_fixture.h"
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

TEST(ReadFile, ProtectedMessageIsServedDecodedAndCached) {
  Gateway gw;
  Plain plain;
  const std::string folder = gw.folder(kBob, "INBOX");
  imapmes r = gw.store(folder, "m1", gw.protected_mime(kAlice, kBob, plain, 3), 0);
  const std::string stored = zvtest::slurp(r.pathname);
  thread_imap_ctx ctx(INVALID_SOCKET, imap_settings());

  const std::string first = ctx.read_file(r);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, stored);
  EXPECT_NE(first.find("notes.txt"), std::string::npos) << first.substr(0, 2000);
  EXPECT_EQ(first.find("smime.p7m"), std::string::npos);

  // Same path, size and time: the second read is the cached cleartext, the file not reopened.
  overwrite_keeping_time(r.pathname, std::string(stored.size(), 'x'));
  EXPECT_EQ(ctx.read_file(r), first);

  // A rewritten file (new time) is read again: here it is no longer protected.
  const std::string plain_text = gw.plain_mime(kAlice, kBob, plain);
  {
    std::ofstream out(r.pathname, std::ios::binary | std::ios::trunc);
    out << plain_text;
  }
  struct timespec later[2] = {{0, UTIME_NOW}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, r.pathname.c_str(), later, 0), 0);
  EXPECT_EQ(ctx.read_file(r), plain_text);
}

TEST(ReadFile, PlainMessageAsStoredAndMissingFileEmpty) {
  Gateway gw;
  const std::string folder = gw.folder(kBob, "INBOX");
  const std::string text = "Subject: plain\r\n\r\nbody\r\n";
  imapmes r = gw.store(folder, "p1", text, 0);
  thread_imap_ctx ctx(INVALID_SOCKET, imap_settings());
  EXPECT_EQ(ctx.read_file(r), text);
  r.pathname += ".gone";
  EXPECT_EQ(ctx.read_file(r), "");
}

}  // namespace
