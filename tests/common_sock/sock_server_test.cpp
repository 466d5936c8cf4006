// The listener: an echo server under 200 concurrent python clients, a busy port, stopping,
// and the peer check of loopback listeners.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common_sock/peer_process.h"
#include "zcom_sock.h"
#include "support/free_port.h"

using zvtest::stack_codes;

namespace {

// Event-log lines that reach the hook, in order.
struct LogCapture {
  // Guards lines, which the server's threads fill through the hook while the test reads them.
  std::mutex lock;
  std::vector<std::pair<uint32_t, std::string>> lines;
};
// The object is never deleted, so a server thread that still logs while the process exits finds it
// intact.
LogCapture &log_capture() {
  static LogCapture *c = new LogCapture;
  return *c;
}
ResultCode capture_hook(const ErrorEntry *entries, int32_t count) {
  auto &c = log_capture();
  std::lock_guard<std::mutex> g(c.lock);
  // The text is copied into a string, so a line stays valid after the entries are gone.
  for (int32_t i = 0; i < count; ++i) c.lines.emplace_back(entries[i].code, entries[i].text);
  return 0;
}
// Returns a copy made under the lock, so tests can look through it while more lines arrive.
std::vector<std::pair<uint32_t, std::string>> captured() {
  auto &c = log_capture();
  std::lock_guard<std::mutex> g(c.lock);
  return c.lines;
}

struct EchoStats {
  std::mutex lock;
  // A multiset keeps duplicates, so a number given to two connections makes the comparison fail.
  std::multiset<int32_t> numbers;
  std::atomic<int> finished{0};
};
EchoStats *g_echo = nullptr;

// The procedure owns the block and its socket and must release both. It echoes until the client
// closes, a read gets nothing within its 10 waits, or a write falls short.
uint32_t echo_connection(void *arg) {
  auto *block = static_cast<ConnectionBlock *>(arg);
  {
    std::lock_guard<std::mutex> g(g_echo->lock);
    g_echo->numbers.insert(block->number);
  }
  char buf[4096];
  for (;;) {
    int n = ZSOCK_timeout_read(block->socket, buf, sizeof buf, 10);
    if (n <= 0) break;
    if (ZSOCK_safewrite(block->socket, buf, n, 10) != n) break;
  }
  ZMSTACK_Clear(3);
  close(block->socket);
  ZMEM_free(block);
  // Counted last, so a test that sees the full count knows that these connections are closed and
  // their blocks freed.
  g_echo->finished++;
  return 0;
}

// TCP_NODELAY of each accepted socket as the connection procedure finds it (-1: not read).
std::atomic<int> g_nodelay{-1};

uint32_t nodelay_connection(void *arg) {
  auto *block = static_cast<ConnectionBlock *>(arg);
  int value = 0;
  socklen_t len = sizeof value;
  // -2 tells a failed query apart from -1, where no connection has been handled yet, and from 0,
  // where the option is off.
  if (::getsockopt(block->socket, IPPROTO_TCP, TCP_NODELAY, &value, &len) != 0) value = -2;
  g_nodelay.store(value);
  close(block->socket);
  ZMEM_free(block);
  return 0;
}

// Polls every 20 ms. The condition is tested before the deadline, so it is checked at least once,
// whatever the time limit.
bool wait_for(const std::function<bool()> &done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SockServer : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(log_capture().lock);
      log_capture().lines.clear();
    }
    ZCOM_SetEventLogHook(capture_hook);
    g_echo = new EchoStats;
  }
  void TearDown() override {
    // Stopped while the hook is still set, so lines written during the stop are captured too. A
    // test that has stopped the listener itself leaves INVALID_SOCKET here, and it is not stopped
    // twice.
    if (listener_ != INVALID_SOCKET) ZSOCK_StopServer(&listener_);
    ZCOM_SetEventLogHook(nullptr);
    ZMSTACK_Clear(3);
  }
  // Another process can take the free port before the server binds it, so up to five ports are
  // tried. Returns 0 when none worked.
  uint16_t start_echo(const char *bind = "127.0.0.1") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      uint16_t port = zvtest::free_loopback_port();
      if (ZSOCK_StartServer(&listener_, port, 1, bind, echo_connection) == 0) return port;
      // A failed start can leave its socket with the caller. It is closed and reset here, or
      // TearDown would try to stop a server that never started.
      if (listener_ != INVALID_SOCKET) close(listener_);
      listener_ = INVALID_SOCKET;
    }
    return 0;
  }
  SOCKET listener_ = INVALID_SOCKET;
};

}  // namespace

TEST_F(SockServer, EchoesFor200ConcurrentPythonClients) {
  uint16_t port = start_echo();
  ASSERT_NE(port, 0);
  // The last argument turns off the wait for a PORT line, since these clients are told the port
  // instead of announcing one.
  zvtest::PeerProcess clients({"python3", zvtest::peers_script("common_sock"), "echo_clients",
                               std::to_string(port), "200"},
                              false);
  EXPECT_EQ(clients.wait(), 0);
  // The clients can exit before the server's side has noticed the last closes, so the count may
  // lag behind their exit.
  ASSERT_TRUE(wait_for([] { return g_echo->finished.load() == 200; }, 30));
  std::multiset<int32_t> expected;
  for (int i = 0; i < 200; ++i) expected.insert(i);
  // Read without the lock, which is fine here: all 200 procedures have finished inserting.
  EXPECT_EQ(g_echo->numbers, expected);  // each connection its own number, from 0
  EXPECT_TRUE(captured().empty());
}

// Small answers of the local servers leave at once instead of waiting for the client's
// delayed acknowledgement.
TEST_F(SockServer, AcceptedConnectionsHaveNagleOff) {
  g_nodelay.store(-1);
  uint16_t port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const uint16_t p = zvtest::free_loopback_port();
    // The same retry as in start_echo, repeated because that one always installs the echo
    // procedure.
    if (ZSOCK_StartServer(&listener_, p, 1, "127.0.0.1", nodelay_connection) == 0) {
      port = p;
    } else if (listener_ != INVALID_SOCKET) {
      close(listener_);
      listener_ = INVALID_SOCKET;
    }
  }
  ASSERT_NE(port, 0);
  SOCKET client = INVALID_SOCKET;
  ASSERT_EQ(ZSOCK_Connect(&client, "127.0.0.1", port, 1), ZS_SOCK_OK);
  ASSERT_TRUE(wait_for([] { return g_nodelay.load() != -1; }, 10));
  EXPECT_NE(g_nodelay.load(), 0);
  EXPECT_NE(g_nodelay.load(), -2);
  close(client);
}

TEST_F(SockServer, ArgumentChecksCreateNoSocket) {
  struct Case {
    uint16_t port;
    int type;
    // Port 0, an unknown type, an address that is no single host, and a name where a dotted
    // address is needed.
    const char *bind;
  } cases[] = {{0, 1, "127.0.0.1"}, {8, 2, "127.0.0.1"}, {8, 1, "255.255.255.255"},
               {8, 1, "localhost"}};
  for (const auto &c : cases) {
    SOCKET s = 777;
    EXPECT_EQ(ZSOCK_StartServer(&s, c.port, c.type, c.bind, echo_connection), ZE_GENERAL_EMPTY);
    // The variable may be untouched or reset, but it must not hold a new socket.
    EXPECT_TRUE(s == 777 || s == INVALID_SOCKET);
  }
}

TEST_F(SockServer, SecondServerOnABusyPortFails) {
  uint16_t port = start_echo();
  ASSERT_NE(port, 0);
  ZMSTACK_Clear(3);
  SOCKET second = INVALID_SOCKET;
  EXPECT_EQ(ZSOCK_StartServer(&second, port, 1, "127.0.0.1", echo_connection), ZE_SOCK_BIND);
  // Both stacks get the one bind code, with no summary entry on top.
  EXPECT_EQ(stack_codes(1), std::vector<uint32_t>{ZE_SOCK_BIND});
  EXPECT_EQ(stack_codes(2), std::vector<uint32_t>{ZE_SOCK_BIND});
  std::string text = zvtest::stack_text(2);
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << text;
  EXPECT_NE(text.find("10048"), std::string::npos) << text;
  ASSERT_NE(second, INVALID_SOCKET);  // the socket stays for the caller to close
  close(second);
}

TEST_F(SockServer, NormalStopWritesNoLineAndFreesThePort) {
  uint16_t port = start_echo();
  ASSERT_NE(port, 0);
  EXPECT_EQ(ZSOCK_StopServer(&listener_), 0u);
  EXPECT_EQ(listener_, INVALID_SOCKET);
  EXPECT_TRUE(captured().empty());
  SOCKET again = INVALID_SOCKET;
  // Starting on the same port right away shows that the port is free by the time the stop returns.
  // TearDown does not know this listener, so the test stops it itself.
  EXPECT_EQ(ZSOCK_StartServer(&again, port, 1, "127.0.0.1", echo_connection), 0u);
  EXPECT_EQ(ZSOCK_StopServer(&again), 0u);
}

TEST_F(SockServer, ListeningSocketShutDownBehindItsBackLeavesOneAcceptLine) {
  uint16_t port = start_echo();
  ASSERT_NE(port, 0);
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown makes the pending accept fail in the server's thread, so the line appears some
  // time later.
  ASSERT_TRUE(wait_for([] { return !captured().empty(); }, 5));
  auto lines = captured();
  // Exactly one line: the failed accept must not be retried and logged again and again.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, ZE_SOCK_ACCEPT);
}

TEST_F(SockServer, LoopbackListenerClosesConnectionsOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  uint16_t port = start_echo();
  ASSERT_NE(port, 0);
  // Giving up root can't be undone in a process, so it happens in a child.
  int rc = zvtest::in_child([port] {
    // The group goes first, because setgid would fail once the user is no longer root.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This succeeds even for a refused user, since the kernel finishes the handshake before the
    // server can look at the peer.
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return 3;
    // With the time-out, a connection left open but silent ends in EAGAIN and exit code 5, instead
    // of blocking the test.
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The server may already have closed its end; without MSG_NOSIGNAL the resulting signal could
    // kill the child.
    send(s, "hello", 5, MSG_NOSIGNAL);
    char buf[8];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    return n > 0 ? 4 : (n < 0 && errno == EAGAIN ? 5 : 0);  // closed, not echoed
  });
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(wait_for([] { return !captured().empty(); }, 5));
  auto lines = captured();
  EXPECT_EQ(lines[0].first, ZE_FREE_TEXT);
  // The line must name the uid of the refused user.
  EXPECT_NE(lines[0].second.find("65534"), std::string::npos) << lines[0].second;
  EXPECT_EQ(g_echo->finished.load(), 0);

  // A connection of our own user is served.
  SOCKET own = INVALID_SOCKET;
  ASSERT_EQ(ZSOCK_Connect(&own, "127.0.0.1", port, 1), ZS_SOCK_OK);
  char buf[5];
  EXPECT_EQ(ZSOCK_safewrite(own, "hello", 5, 5), 5);
  EXPECT_EQ(ZSOCK_saferead(own, buf, 5, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  close(own);
}
