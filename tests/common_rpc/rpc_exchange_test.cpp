// The parameter exchange against a python peer that speaks the wire format on its own, and
// the exact bytes on the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "common_sock/peer_process.h"
#include "zcom_rpc.h"

using zvtest::PeerProcess;

namespace {

// Exercises the typed parameter exchange over a socket, mostly against a python process whose mode
// selects its side of the conversation. Peer starts that process, connects to it and clears the
// message stacks; a test then passes or gets parameters in the order the mode expects, and
// finish() collects the verdict of the other side. Two tests use a socket pair instead, to see or
// send raw bytes. The constructor uses EXPECT because ASSERT cannot return from a constructor.
struct Peer {
  explicit Peer(const char *mode)
      : process({"python3", zvtest::peers_script("common_rpc"), mode}) {
    ZMSTACK_Clear(3);
    EXPECT_EQ(ZSOCK_Connect(&s, "127.0.0.1", process.port(), 1), ZS_SOCK_OK);
  }
  ~Peer() {
    if (s != INVALID_SOCKET) close(s);
    ZMSTACK_Clear(3);
  }
  // The socket is closed before waiting, so a peer still reading sees the end of the stream.
  // Marking it invalid keeps the destructor from closing the same descriptor twice.
  int finish() {
    close(s);
    s = INVALID_SOCKET;
    return process.wait();
  }
  PeerProcess process;
  SOCKET s = INVALID_SOCKET;
};

// One integer argument carries either a number or an address, so pointers are converted through
// uintptr_t.
uint64_t ptr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

TEST(RpcExchange, AllFourTypesThereAndBack) {
  Peer peer("echo_four");
  // A zero byte at the start and 0xFF at the end show that data is handled by length and not as a
  // string.
  const char data[] = {'\0', '\x01', 'b', 'i', 'n', '\xff'};
  EXPECT_EQ(ZRPC_PassParameter(peer.s, ZRPC_FUNCTION, 4, 7, 5), 0u);
  EXPECT_EQ(ZRPC_PassParameter(peer.s, ZRPC_NUMBER, 4, 0xDEADBEEF, 5), 0u);
  // The size of a text includes its terminator: five letters make 6.
  EXPECT_EQ(ZRPC_PassParameter(peer.s, ZRPC_TEXT, 6, ptr("hello"), 5), 0u);
  EXPECT_EQ(ZRPC_PassParameter(peer.s, ZRPC_DATA, sizeof data, ptr(data), 5), 0u);

  // On input size is the capacity of the target, on output the length received.
  uint32_t value = 0, size = 4;
  EXPECT_FALSE(ZV_FAILED(ZRPC_GetParameter(peer.s, ZRPC_FUNCTION, &size, &value, 5)));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(size, 4u);
  EXPECT_FALSE(ZV_FAILED(ZRPC_GetParameter(peer.s, ZRPC_NUMBER, &size, &value, 5)));
  EXPECT_EQ(value, 0xDEADBEEFu);
  char text[64];
  size = sizeof text;
  EXPECT_FALSE(ZV_FAILED(ZRPC_GetParameter(peer.s, ZRPC_TEXT, &size, text, 5)));
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(text, "hello");
  // A size of 0 asks the function to allocate. It then expects the address of a pointer, and the
  // caller frees the result with ZMEM_free.
  char *own = nullptr;
  size = 0;
  EXPECT_FALSE(ZV_FAILED(ZRPC_GetParameter(peer.s, ZRPC_DATA, &size, &own, 5)));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(std::memcmp(own, data, sizeof data), 0);
  EXPECT_EQ(own[sizeof data], '\0');  // length plus one, ending in NUL
  ZMEM_free(own);
  EXPECT_EQ(peer.finish(), 0);
}

TEST(RpcExchange, OversizedLengthIsRefusedBeforeAnyAllocation) {
  Peer peer("oversized");
  char *own = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(ZRPC_GetParameter(peer.s, ZRPC_DATA, &size, &own, 5), ZE_RPC_NO_SPACE);
  EXPECT_EQ(own, nullptr);
  EXPECT_EQ(size, 0xFFFFFFFFu);  // the announced length, for the caller to see
  EXPECT_EQ(peer.finish(), 0);
}

TEST(RpcExchange, UnterminatedTextIsRefused) {
  // Runs once with a buffer allocated by the call and once with the caller's; neither may end up
  // holding text without a terminator.
  for (bool own_buffer : {true, false}) {
    Peer peer("unterminated");
    char buf[16] = "untouched";
    char *own = nullptr;
    uint32_t size = own_buffer ? 0 : sizeof buf;
    // The same parameter takes the address of the pointer in one mode and the buffer itself in the
    // other.
    void *target = own_buffer ? static_cast<void *>(&own) : static_cast<void *>(buf);
    EXPECT_TRUE(ZV_FAILED(ZRPC_GetParameter(peer.s, ZRPC_TEXT, &size, target, 5)));
    EXPECT_EQ(own, nullptr);
    if (!own_buffer) {
      EXPECT_EQ(buf[0], '\0');  // nothing unterminated is left behind
    }
    EXPECT_EQ(peer.finish(), 0) << own_buffer;
  }
}

TEST(RpcExchange, SmallBufferReportsTheNeededSize) {
  Peer peer("small_buffer");
  char buf[4];
  uint32_t size = sizeof buf;
  EXPECT_EQ(ZRPC_GetParameter(peer.s, ZRPC_TEXT, &size, buf, 5), ZE_RPC_NO_SPACE);
  EXPECT_EQ(size, 6u);
  // Exactly one entry is pushed for the failure.
  EXPECT_EQ(zvtest::stack_codes(1), std::vector<uint32_t>{ZE_RPC_NO_SPACE});
  EXPECT_EQ(peer.finish(), 0);
}

TEST(RpcExchange, TypeMismatchOnEitherSide) {
  {
    Peer peer("expect_number");
    // Here the other side refuses: the caller gets the general server error, and the code the peer
    // sent stands in the stack text.
    EXPECT_EQ(ZRPC_PassParameter(peer.s, ZRPC_TEXT, 4, ptr("abc"), 5), ZE_RPC_SERVER_ERROR);
    std::string text = zvtest::stack_text(1);
    EXPECT_NE(text.find("E06A0002"), std::string::npos) << text;
    EXPECT_EQ(peer.finish(), 0);
  }
  {
    Peer peer("wrong_type");
    uint32_t value = 0, size = 4;
    // The refusal is local this time. The message names both types by number, 3 for text and 2 for
    // a number.
    EXPECT_EQ(ZRPC_GetParameter(peer.s, ZRPC_NUMBER, &size, &value, 5), ZE_RPC_BAD_TYPE);
    std::string text = zvtest::stack_text(1);
    EXPECT_NE(text.find("Parameter type is: 3, expected type is: 2"), std::string::npos) << text;
    EXPECT_EQ(peer.finish(), 0);
  }
}

TEST(RpcExchange, OptionalItems) {
  Peer peer("optional");
  char buf[32] = "untouched";
  uint32_t size = sizeof buf;
  // The first item is absent, which is a success that leaves the buffer alone; the second one is
  // present.
  EXPECT_FALSE(ZV_FAILED(ZRPC_GetParameterStr(peer.s, ZRPC_DATA, &size, buf, 5)));
  EXPECT_STREQ(buf, "untouched");
  EXPECT_FALSE(ZV_FAILED(ZRPC_GetParameterStr(peer.s, ZRPC_DATA, &size, buf, 5)));
  EXPECT_EQ(size, 9u);
  // The literal is split because "\x01b" would be read as one longer hexadecimal escape. The
  // length is 2 + 6 + 1 = 9.
  EXPECT_EQ(std::memcmp(buf, "\x00\x01" "binary\xff", 9), 0);
  EXPECT_EQ(ZRPC_PassParameterStr(peer.s, ZRPC_TEXT, 0, nullptr, 5), 0u);
  EXPECT_EQ(ZRPC_PassParameterStr(peer.s, ZRPC_TEXT, 5, "back", 5), 0u);
  EXPECT_EQ(peer.finish(), 0);
}

TEST(RpcExchange, NegativeReplyIsPushedWithTheStatus) {
  Peer peer("reply_status");
  EXPECT_EQ(ZRPC_GetReply(peer.s, 5), ZE_RPC_SERVER_ERROR);
  EXPECT_NE(zvtest::stack_text(1).find("E0660006"), std::string::npos) << zvtest::stack_text(1);
  // A status that is not negative comes back unchanged.
  EXPECT_EQ(ZRPC_GetReply(peer.s, 5), 7u);
  EXPECT_EQ(peer.finish(), 0);
}

TEST(RpcExchange, TextOfFiveCharactersOnTheWire) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ResultCode rc = 1;
  // Runs in its own thread because the call waits for two replies, which this test sends by hand.
  std::thread sender([&] { rc = ZRPC_PassParameter(sv[0], ZRPC_TEXT, 6, ptr("hello"), 5); });
  unsigned char header[5];
  ASSERT_EQ(recv(sv[1], header, 5, MSG_WAITALL), 5);
  // The header is one byte of type and four bytes of length, highest byte first, so 6 arrives as
  // 0, 0, 0, 6.
  EXPECT_EQ(header[0], 3);
  EXPECT_EQ(header[1] | header[2] | header[3], 0);
  EXPECT_EQ(header[4], 6);
  // The payload follows only after the first reply; the second one ends the exchange and becomes
  // the result 0.
  const unsigned char accept[4] = {0, 0, 0, 4}, ok[4] = {0, 0, 0, 0};
  send(sv[1], accept, 4, 0);
  char payload[6];
  ASSERT_EQ(recv(sv[1], payload, 6, MSG_WAITALL), 6);
  EXPECT_EQ(std::memcmp(payload, "hello", 6), 0);
  send(sv[1], ok, 4, 0);
  // rc is written by the thread, so it may be read only after the join.
  sender.join();
  EXPECT_EQ(rc, 0u);
  close(sv[0]);
  close(sv[1]);
}

TEST(RpcExchange, ArgumentChecksTouchNoSocket) {
  ZMSTACK_Clear(3);
  uint32_t size = 0, value = 0;
  // With -1 as the socket, a call that got as far as the network would fail with a different code.
  // Six refused calls leave six entries on stack 1.
  EXPECT_EQ(ZRPC_PassParameter(-1, 5, 4, 1, 5), ZE_GENERAL_EMPTY);
  EXPECT_EQ(ZRPC_PassParameter(-1, ZRPC_TEXT, 4, 0, 5), ZE_GENERAL_EMPTY);
  EXPECT_EQ(ZRPC_GetParameter(-1, ZRPC_NUMBER, &size, &value, 5), ZE_GENERAL_EMPTY);
  EXPECT_EQ(ZRPC_GetParameter(-1, 0, &size, &value, 5), ZE_GENERAL_EMPTY);
  EXPECT_EQ(ZRPC_PassParameterStr(-1, ZRPC_NUMBER, 4, "x", 5), ZE_GENERAL_EMPTY);
  EXPECT_EQ(ZRPC_GetParameterStr(-1, ZRPC_FUNCTION, &size, &value, 5), ZE_GENERAL_EMPTY);
  EXPECT_EQ(zvtest::stack_codes(1).size(), 6u);
  ZMSTACK_Clear(3);
}

TEST(RpcExchange, PeerClosingMidwayGivesTheSocketCode) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const unsigned char half[3] = {2, 0, 0};  // a header cut short
  send(sv[1], half, 3, 0);
  // Closing the end ends the stream after 3 of the 5 header bytes, so the reader learns of the
  // closed peer without waiting for its timeout.
  close(sv[1]);
  ZMSTACK_Clear(3);
  uint32_t size = 4, value = 0;
  EXPECT_EQ(ZRPC_GetParameter(sv[0], ZRPC_NUMBER, &size, &value, 5), ZE_SOCK_PEER_CLOSED);
  close(sv[0]);
  ZMSTACK_Clear(3);
}
