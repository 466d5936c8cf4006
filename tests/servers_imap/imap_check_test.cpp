// CHECK queues the selected folder for synchronisation, also when its arguments are refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/worker_threads.h"
#include "servers/imap/imap_commands.h"

namespace {

// What the session wrote, once the command loop's flush has run.
std::string received(thread_imap_ctx &ctx, int fd) {
  EXPECT_EQ(ctx.flush_output(), 0);
  char buf[512];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(ImapCheck, QueuesTheSelectedFolder) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  imap_settings settings;
  thread_imap_ctx ctx(fds[0], settings);
  imap_command cmd;
  cmd.tag = "c1";
  cmd.command = "CHECK";
  ASSERT_GT(imap_check(ctx, cmd), 0);
  EXPECT_EQ(received(ctx, fds[1]), "c1 BAD CHECK cannot be issued in this state\r\n");

  const std::string folder = "/nonexistent/check-test/" + std::to_string(::getpid());
  const size_t before = gw::SynclistSize();
  ctx.state = kImapSelected;
  ctx.selected = std::make_unique<imapbox>();
  ctx.selected->m_mailbox_folder = folder;
  cmd.argv.push_back({imap_arg::kAtom, "x"});
  cmd.args = "x";
  ASSERT_GT(imap_check(ctx, cmd), 0);
  EXPECT_EQ(received(ctx, fds[1]), "c1 BAD No arguments are expected for this command\r\n");
  EXPECT_EQ(gw::SynclistSize(), before + 1);
  cmd.argv.clear();
  cmd.args.clear();
  ASSERT_GT(imap_check(ctx, cmd), 0);
  EXPECT_EQ(received(ctx, fds[1]), "c1 OK CHECK completed\r\n");
  EXPECT_EQ(gw::SynclistSize(), before + 1);  // the same folder waits only once
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
