// Eight threads encode messages for two users at once, each output opened by the recipient,
// while others open packages: every use of a crypto context goes through its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/cryptoctx.h"
#include "crypto_users.h"

using namespace crypto_users;

TEST(CryptoThreads, EightThreadsEncodeAndOpenForTwoUsers) {
  Users users;
  ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  ASSERT_EQ(users.init(kBob), 0u) << stack_texts(1);
  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::atomic<int> opened{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool from_alice = t % 2 == 0;
      const std::string sender = from_alice ? kAlice : kBob;
      const std::string recipient = from_alice ? kBob : kAlice;
      for (int r = 0; r < kRounds; ++r) {
        const std::string body = "thread " + std::to_string(t) + " round " + std::to_string(r) + "\r\n";
        nfmessage in = plain_message("Plan", body), out;
        in.senderaddr = sender;
        in.recips.front().address = recipient;
        const uint32_t rc = users.session->CreateEncoded(sender, in, out);
        if (rc != 0 || out.atts.size() != 1) {
          failures[t] += "encode failed; ";
          continue;
        }
        const Decoded d = decode_as(recipient, out.atts.front().simple->data);
        if (d.rc != 0 || d.body != body)
          failures[t] += "open failed: " + std::to_string(d.rc) + "; ";
        else
          ++opened;
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(opened.load(), kThreads * kRounds);
}
