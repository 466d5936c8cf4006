// Server-name classification and resolution.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "zcom_sock.h"

TEST(SockNames, ServerNameTypeTable) {
  struct Case {
    std::string name;
    int type;
  } cases[] = {
      {"mail.example.test", 0}, {"my-host", 0},     {"10.0.0.1", 1}, {"10.0.1", 3},
      {"1.2.3.4.5", 3},         {"12345", 2},       {"", 2},         {std::string(256, 'a'), 0},
      {std::string(257, 'a'), 3}, {"host_1", 0},    {"...", 1} /* three dots and nothing else still reads as dotted */,
  };
  // Expected types: 0 for a host name, 1 for three dots, 2 for digits only or an empty name, 3 for
  // an invalid one. "10.0.1" has two dots and "1.2.3.4.5" four, so both give 3. The length limit
  // lies between 256 and 257 characters.
  for (const auto &c : cases) EXPECT_EQ(ZSOCK_ServerNameType(c.name.c_str()), c.type) << c.name;
}

TEST(SockNames, ResolveDottedAndDecimalGiveLoopback) {
  HOSTENT *h = nullptr;
  ASSERT_EQ(ZSOCK_Resolve(&h, 1, "127.0.0.1"), ZS_SOCK_OK);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  in_addr a{};
  // The list holds plain char pointers to bytes in network order, so they are copied into an
  // in_addr rather than read through a cast.
  memcpy(&a, h->h_addr_list[0], sizeof a);
  EXPECT_EQ(ntohl(a.s_addr), 0x7F000001u);
  EXPECT_NE(h->h_name, nullptr);

  ASSERT_EQ(ZSOCK_Resolve(&h, 2, "16777343"), ZS_SOCK_OK);  // the field's value: 127.0.0.1
  memcpy(&a, h->h_addr_list[0], sizeof a);
  EXPECT_EQ(ntohl(a.s_addr), 0x7F000001u);

  ASSERT_EQ(ZSOCK_Resolve(&h, 0, "localhost"), ZS_SOCK_OK);
  EXPECT_STREQ(h->h_name, "localhost");
}

TEST(SockNames, ResolveFailuresAndBadKind) {
  ZMSTACK_Clear(3);
  HOSTENT *h = nullptr;
  EXPECT_EQ(ZSOCK_Resolve(&h, 3, "x"), ZE_GENERAL_EMPTY);
  // 300 does not fit into one byte of an address.
  EXPECT_EQ(ZSOCK_Resolve(&h, 1, "300.1.1.1"), ZE_SOCK_RESOLVE);
  EXPECT_EQ(ZSOCK_Resolve(&h, 2, "99999999999"), ZE_SOCK_RESOLVE);  // beyond 32 bits
  EXPECT_EQ(ZSOCK_Resolve(&h, 0, "no-such-host.invalid"), ZE_SOCK_RESOLVE);
  // h was null at the start, so none of the four failures may have stored a pointer.
  EXPECT_EQ(h, nullptr);
  ZMSTACK_Clear(3);
}
