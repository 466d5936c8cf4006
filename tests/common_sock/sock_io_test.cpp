// Socket I/O against python peers on loopback: time-outs, the stop flag, closed and reset
// connections, refused connects.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common_sock/peer_process.h"
#include "zcom_sock.h"

using zvtest::PeerProcess;
using zvtest::stack_codes;
using Clock = std::chrono::steady_clock;

namespace {

// Returning the temporary directly builds it in the caller's variable, so the destructor that
// stops the child and closes its pipe runs once, at the end of the test.
PeerProcess peer(const char *mode) {
  return PeerProcess({"python3", zvtest::peers_script("common_sock"), mode});
}

// The check is an EXPECT because an ASSERT can't be used in a function that returns a value. After
// a failed connect the test goes on with whatever the call left in s.
SOCKET connect_to(uint16_t port) {
  SOCKET s = INVALID_SOCKET;
  EXPECT_EQ(ZSOCK_Connect(&s, "127.0.0.1", port, 1), ZS_SOCK_OK);
  return s;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

TEST(SockIo, SilentPeerTimesOutAfterTheConfiguredWaits) {
  PeerProcess p = peer("silent");
  // The port stays 0 when the script could not be started or did not print its PORT line.
  ASSERT_NE(p.port(), 0);
  SOCKET s = connect_to(p.port());
  // The error stacks belong to the calling thread and keep entries from earlier calls, so they are
  // emptied before each step whose codes are compared exactly.
  ZMSTACK_Clear(3);
  char buf[16];
  auto t0 = Clock::now();
  EXPECT_EQ(static_cast<uint32_t>(ZSOCK_timeout_read(s, buf, sizeof buf, 2)), ZE_SOCK_TIMEOUT);
  double took = seconds_since(t0);
  // A wait lasts about one second, so 2 waits must take about 2 s. The bounds leave a little room
  // below and more above for a loaded machine.
  EXPECT_GE(took, 1.8);
  EXPECT_LT(took, 4.0);
  EXPECT_EQ(stack_codes(1), std::vector<uint32_t>{ZE_SOCK_TIMEOUT});
  // No waits at all: at once.
  EXPECT_EQ(static_cast<uint32_t>(ZSOCK_timeout_read(s, buf, sizeof buf, 0)), ZE_SOCK_TIMEOUT);
  ZMSTACK_Clear(3);
  close(s);
}

TEST(SockIo, SafereadOfTenWhenPeerSendsFourAndCloses) {
  PeerProcess p = peer("four_and_close");
  SOCKET s = connect_to(p.port());
  ZMSTACK_Clear(3);
  char buf[10];
  // The call must report the early close instead of a short count of 4. The bytes that did arrive
  // are still in the buffer, as the check of "abcd" shows.
  EXPECT_EQ(static_cast<uint32_t>(ZSOCK_saferead(s, buf, 10, 5)), ZE_SOCK_PEER_CLOSED);
  EXPECT_EQ(stack_codes(1), std::vector<uint32_t>{ZE_SOCK_PEER_CLOSED});
  EXPECT_EQ(std::string(buf, 4), "abcd");
  ZMSTACK_Clear(3);
  close(s);
}

TEST(SockIo, ResetDuringSafewriteGivesACodeNotSigpipe) {
  PeerProcess p = peer("reset");
  SOCKET s = connect_to(p.port());
  ZMSTACK_Clear(3);
  // 64 << 20 is 67,108,864 bytes, far more than the socket buffers hold, so the write is still
  // under way when the reset arrives. The size still fits the int parameter.
  std::string big(64 << 20, 'z');
  int rc = ZSOCK_safewrite(s, big.data(), static_cast<int>(big.size()), 10);
  ASSERT_LT(rc, 0);
  EXPECT_EQ(static_cast<uint32_t>(rc), ZE_SOCK_SEND);
  auto codes = stack_codes(1);
  // Codes are listed oldest first: the send error itself, then the entry for the failed step on
  // top of it.
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], ZE_SOCK_SEND);
  EXPECT_EQ(codes[1], ZE_STEP_FAILED);
  EXPECT_NE(zvtest::stack_text(1).find("10054"), std::string::npos) << zvtest::stack_text(1);
  // Writing again on the dead connection still gives a code, still no signal.
  EXPECT_LT(ZSOCK_timeout_write(s, "x", 1, 2), 0);
  ZMSTACK_Clear(3);
  close(s);
}

TEST(SockIo, SafeCallsMoveWholeBuffersBetweenOwnSockets) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string data(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so a lost or doubled
  // block shows up. Byte 0 is 0, while byte 256 is 1792 + 1 = 1793, which is 1 modulo 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string got(data.size(), '\0');
  int rrc = 0;
  // The reader needs its own thread: 3 MB do not fit into the socket buffers, so the write can
  // finish only while the other end is drained. rrc is read after join, when the thread no longer
  // writes it.
  std::thread reader([&] { rrc = ZSOCK_saferead(sv[1], got.data(), static_cast<int>(got.size()), 5); });
  int wrc = ZSOCK_safewrite(sv[0], data.data(), static_cast<int>(data.size()), 5);
  reader.join();
  EXPECT_EQ(wrc, static_cast<int>(data.size()));
  EXPECT_EQ(rrc, static_cast<int>(data.size()));
  EXPECT_TRUE(got == data);
  // A length of zero is a success that moves nothing.
  EXPECT_EQ(ZSOCK_safewrite(sv[0], data.data(), 0, 5), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST(SockIo, ConnectToUnusedPortIsRefused) {
  // A port that was just free: bind, read the number, close.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind lets the kernel choose a free one and getsockname then tells
  // which. The socket never listens, so nothing answers there after the close.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &len);
  close(probe);

  ZMSTACK_Clear(3);
  SOCKET s = INVALID_SOCKET;
  EXPECT_EQ(ZSOCK_Connect(&s, "127.0.0.1", ntohs(sa.sin_port), 1), ZE_SOCK_CONNECT);
  // Stack 1 gets the detail and the summary code, stack 2 the summary code alone.
  EXPECT_EQ(stack_codes(1), (std::vector<uint32_t>{ZE_SOCK_CONNECT, ZE_SOCK_NO_SERVER}));
  EXPECT_EQ(stack_codes(2), std::vector<uint32_t>{ZE_SOCK_NO_SERVER});
  EXPECT_NE(zvtest::stack_text(1).find("10061"), std::string::npos);
  if (s != INVALID_SOCKET) close(s);
  ZMSTACK_Clear(3);
}

TEST(SockIo, ConnectArgumentChecks) {
  struct Case {
    const char *name;
    uint16_t port;
    int type;
    uint32_t code;
  } cases[] = {
      {"127.0.0.1", 0, 1, ZE_GENERAL_EMPTY},
      {"127.0.0.1", 25, 2, ZE_GENERAL_EMPTY},
      {"10.0.1", 25, 1, ZE_GENERAL_EMPTY},  // invalid name
      {"no-such-host.invalid", 25, 1, ZE_SOCK_RESOLVE},
  };
  for (const auto &c : cases) {
    ZMSTACK_Clear(3);
    // Any value other than INVALID_SOCKET will do: it proves that the call overwrites the variable
    // even when it refuses the arguments.
    SOCKET s = 12345;
    EXPECT_EQ(ZSOCK_Connect(&s, c.name, c.port, c.type), c.code) << c.name;
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(stack_codes(2), std::vector<uint32_t>{ZE_SOCK_NO_SERVER}) << c.name;
  }
  ZMSTACK_Clear(3);
}

// A listener whose accept queue is full drops further handshakes: a connect to it waits.
class FullBacklog {
 public:
  // The listener never accepts, so each finished handshake stays in its queue. After construction,
  // further connects to port() hang instead of being refused.
  FullBacklog() {
    srv_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(srv_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(srv_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listen(srv_, 0);
    for (int i = 0; i < 8; ++i) {  // fill the queue until a handshake hangs
      // Non-blocking, so that connect returns at once and poll can limit the wait for the
      // handshake.
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Stored before the connect, so the destructor also closes the socket whose handshake hangs.
      // All fillers stay open until then to keep their places in the queue.
      fillers_.push_back(c);
      connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
      pollfd p{c, POLLOUT, 0};
      // A finished handshake makes the socket writable and the loop adds another. Nothing within
      // 300 ms means that the queue is full.
      if (poll(&p, 1, 300) == 0) return;
    }
  }
  ~FullBacklog() {
    for (int c : fillers_) close(c);
    close(srv_);
  }
  uint16_t port() const { return port_; }

 private:
  int srv_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST(SockIo, ConnectEndsAfterItsWaitsWhenTheHandshakeHangs) {
  FullBacklog full;
  ZSOCK_SetConnectWaits(2);
  SOCKET s = INVALID_SOCKET;
  ZMSTACK_Clear(3);
  auto t0 = Clock::now();
  ResultCode rc = ZSOCK_Connect(&s, "127.0.0.1", full.port(), 1);
  double took = seconds_since(t0);
  // The number of waits is not tied to one socket, so it is set back before the checks; the next
  // test counts on 30.
  ZSOCK_SetConnectWaits(30);
  EXPECT_EQ(rc, ZE_SOCK_CONNECT);
  EXPECT_NE(zvtest::stack_text(1).find("10060"), std::string::npos) << zvtest::stack_text(1);
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 3.5);
  if (s != INVALID_SOCKET) close(s);
  ZMSTACK_Clear(3);
}

TEST(SockIo, StopFlagEndsAHangingConnect) {
  FullBacklog full;
  // The child ends with _exit, so the parent's objects are not destroyed there and the listener
  // stays open in the parent. Checks made in the child would not reach the parent's test result,
  // hence the exit codes: 3 for a wrong result, 4 for a late one.
  int rc = zvtest::in_child([&] {
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ZSOCK_SetStop();
    });
    SOCKET s = INVALID_SOCKET;
    auto t0 = Clock::now();
    ResultCode r = ZSOCK_Connect(&s, "127.0.0.1", full.port(), 1);  // 30 waits allowed
    double took = seconds_since(t0);
    // Joined before any return, because destroying a thread that is still joinable ends the
    // process.
    stopper.join();
    if (r != ZE_TERMINATION) return 3;
    // The flag is set after 0.5 s, which leaves 2 s to notice it, far less than the 30 waits would
    // take.
    return took < 2.5 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

// The stop flag stays set for the rest of a process: these run in a child.
TEST(SockIo, StopFlagEndsABlockedReadWithinASecond) {
  PeerProcess p = peer("silent");
  // The child uses the connection to the python peer but does not stop it, since _exit skips the
  // destructor of p. Each failure has its own exit code, so the value shown by the final check
  // tells which step went wrong.
  int rc = zvtest::in_child([&] {
    SOCKET s = INVALID_SOCKET;
    // This return comes before the thread exists, so there is nothing to join yet.
    if (ZSOCK_Connect(&s, "127.0.0.1", p.port(), 1) != ZS_SOCK_OK) return 2;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ZSOCK_SetStop();
    });
    auto t0 = Clock::now();
    char buf[8];
    int r = ZSOCK_timeout_read(s, buf, sizeof buf, 60);
    double took = seconds_since(t0);
    stopper.join();
    if (static_cast<uint32_t>(r) != ZE_TERMINATION) return 3;
    // 0.5 s until the flag is set, up to one second for the wait in progress, and some slack.
    if (took > 2.2) return 4;
    if (!ZSOCK_GetStop()) return 5;
    // Every later wait without data ends the call at once with the same code.
    if (static_cast<uint32_t>(ZSOCK_timeout_read(s, buf, sizeof buf, 60)) != ZE_TERMINATION) return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(SockIo, TricklingPeerCannotHoldSafereadPastTheStopFlag) {
  PeerProcess p = peer("trickle");
  // By the figure below, 1000 bytes in 300 s is a byte about every 0.3 s, so data keeps arriving
  // before a one-second wait runs out. The flag must therefore end the call between pieces too,
  // not just during an idle wait.
  int rc = zvtest::in_child([&] {
    SOCKET s = INVALID_SOCKET;
    if (ZSOCK_Connect(&s, "127.0.0.1", p.port(), 1) != ZS_SOCK_OK) return 2;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      ZSOCK_SetStop();
    });
    auto t0 = Clock::now();
    char buf[1000];
    int r = ZSOCK_saferead(s, buf, sizeof buf, 60);  // 300 s of trickle without the flag
    double took = seconds_since(t0);
    stopper.join();
    if (static_cast<uint32_t>(r) != ZE_TERMINATION) return 3;
    if (took > 3.5) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The idle waits of all pieces come out of one budget: a reader that pauses twice for about
// 1.3 s costs the writer at least one idle wait per pause.
TEST(SockIo, SafewriteSharesOneBudgetOfWaits) {
  // With 2 waits the first pause takes one and the second pause the last, so the write times out.
  // With 4 there is enough left to finish.
  struct Case {
    int waits;
    bool succeeds;
  } cases[] = {{2, false}, {4, true}};  // per piece, 2 would be enough for each pause
  for (const auto &c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 64 << 10;
    // Small buffers on both ends make the writer stall soon after the reader pauses; 2 MB of data
    // are far more than they hold.
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string data(2 << 20, 'w');
    std::thread reader([&] {
      std::vector<char> buf(1 << 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      size_t got = 0;
      while (got < (256u << 10)) {
        // The length is capped to what is left of the first 256 KB, so the second pause starts at
        // exactly that point.
        ssize_t n = recv(sv[1], buf.data(), (256u << 10) - got, 0);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      while (recv(sv[1], buf.data(), buf.size(), 0) > 0) {
      }
    });
    ZMSTACK_Clear(3);
    int rc = ZSOCK_safewrite(sv[0], data.data(), static_cast<int>(data.size()), c.waits);
    // The reader's last loop ends only when recv returns 0 or fails. Without the shutdown it would
    // block forever and join would hang, also after a write that timed out.
    shutdown(sv[0], SHUT_RDWR);
    reader.join();
    if (c.succeeds)
      EXPECT_EQ(rc, static_cast<int>(data.size())) << c.waits;
    else
      EXPECT_EQ(static_cast<uint32_t>(rc), ZE_SOCK_TIMEOUT) << c.waits;
    close(sv[0]);
    close(sv[1]);
  }
  ZMSTACK_Clear(3);
}

TEST(SockIo, ConnectByNameAndByDecimalAddress) {
  PeerProcess p = peer("silent");
  // 16777343 is 0x0100007F; stored as a little-endian word its bytes are 7F 00 00 01, which is
  // 127.0.0.1.
  for (const char *name : {"localhost", "16777343", "127.0.0.1"}) {
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(ZSOCK_Connect(&s, name, p.port(), 1), ZS_SOCK_OK) << name;
    EXPECT_NE(s, INVALID_SOCKET);
    if (s != INVALID_SOCKET) close(s);
  }
  ZMSTACK_Clear(3);
}
