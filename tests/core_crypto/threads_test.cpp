// Eight threads encode messages for two users at once, each output opened by the recipient,
// while others open packages: every use of a crypto context goes through its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/cryptoctx.h"
#include "crypto_users.h"
#include "support/scratch.h"
#include "zcom.h"

using namespace crypto_users;

namespace {

// Waits until the certificate stores copied for the test are older than the store cache's
// window for files changed just before they were read: until then every look-up reads the
// stores again and frees the copy it replaces, and OpenSSL's own reference counts, which
// the sanitizer cannot see, order those frees against other threads' reads.
void let_stores_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

}  // namespace

TEST(CryptoThreads, EightThreadsEncodeAndOpenForTwoUsers) {
  Users users;
  ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  ASSERT_EQ(users.init(kBob), 0u) << stack_texts(1);
  let_stores_settle();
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
        const std::string body =
            "thread " + std::to_string(t) + " round " + std::to_string(r) + "\r\n";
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

namespace {

// One message from alice to bob per thread, all started at once; each package ("" where
// encoding failed) in thread order.
class Encoders {
 public:
  Encoders(Users &users, int threads) : packages(threads) {
    for (int t = 0; t < threads; ++t)
      running_.emplace_back([this, &users, t, threads] {
        nfmessage in = plain_message("Plan", body(t)), out;
        if (users.session->CreateEncoded(kAlice, in, out) == 0 && out.atts.size() == 1)
          packages[t] = out.atts.front().simple->data;
        std::lock_guard<std::mutex> hold(lock_);
        if (++done_ == threads) all_.notify_all();
      });
  }
  ~Encoders() { join(); }
  static std::string body(int t) { return "thread " + std::to_string(t) + "\r\n"; }
  // Whether every thread finished within limit.
  bool finished_within(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return all_.wait_for(hold, limit, [&] { return done_ == int(packages.size()); });
  }
  void join() {
    for (auto &th : running_)
      if (th.joinable()) th.join();
  }
  std::vector<std::string> packages;

 private:
  std::vector<std::thread> running_;
  std::mutex lock_;
  std::condition_variable all_;
  int done_ = 0;
};

// A lease of one of alice's contexts, taken and held by a thread of its own (a thread may
// not try a lock it holds) until the object ends.
class HeldLease {
 public:
  explicit HeldLease(cryptoctx &ctx) {
    holder_ = std::thread([this, &ctx] {
      cryptoctx::Lease lease = ctx.lease_for_encoding();
      std::unique_lock<std::mutex> hold(lock_);
      taken_ = true;
      changed_.notify_all();
      changed_.wait(hold, [&] { return release_; });
    });
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return taken_; });
  }
  ~HeldLease() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      release_ = true;
    }
    changed_.notify_all();
    holder_.join();
  }

 private:
  std::thread holder_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool taken_ = false, release_ = false;
};

// Messages from alice encoded by `threads` threads at once while her first context is held
// busy (as by a long opening); in_time: whether every thread finished within a minute.
struct BusyRun {
  bool in_time = false;
  std::vector<std::string> packages;
};
BusyRun encode_while_busy(Users &users, cryptoctx &alice, int threads) {
  std::unique_lock<std::mutex> busy(alice.lock());
  Encoders running(users, threads);
  BusyRun run;
  run.in_time = running.finished_within(std::chrono::seconds(60));
  busy.unlock();
  running.join();
  run.packages = running.packages;
  return run;
}

// Makes further contexts of alice by encoding on two threads while her first context is busy:
// how many she has then, or 0 when that run was late or a package came out empty.
size_t make_further_contexts(Users &users, cryptoctx &alice) {
  const BusyRun run = encode_while_busy(users, alice, 2);
  if (!run.in_time) {
    ADD_FAILURE() << "encoding waited for the busy context";
    return 0;
  }
  for (const std::string &p : run.packages) {
    if (p.empty()) {
      ADD_FAILURE() << "an encoding failed: " << stack_texts(1);
      return 0;
    }
  }
  return alice.encoding_contexts_made();
}

}  // namespace

// While alice's context is busy (held here, as by a long opening), her messages are still
// encoded, on further contexts of her own made on demand, several threads at once; each
// package is signed and encrypted and opens for bob, and openssl opens one with bob's key.
TEST(CryptoThreads, BusyContextDoesNotHoldUpTheSameSendersEncoding) {
  Users users;
  ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  ASSERT_EQ(users.init(kBob), 0u) << stack_texts(1);
  cryptoctx *alice = FindCryptoContext(kAlice);
  ASSERT_NE(alice, nullptr);
  let_stores_settle();
  constexpr int kThreads = 4;
  const BusyRun run = encode_while_busy(users, *alice, kThreads);
  EXPECT_TRUE(run.in_time) << "encoding waited for the busy context";
  const std::vector<std::string> &packages = run.packages;
  EXPECT_GE(alice->encoding_contexts_made(), 1u);
  EXPECT_LE(alice->encoding_contexts_made(), size_t(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    ASSERT_FALSE(packages[t].empty()) << stack_texts(1);
    const Decoded d = decode_as(kBob, packages[t]);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.flags & 3u, 3u);
    EXPECT_EQ(d.body, Encoders::body(t));
  }
  zvtest::ScratchDir tmp;
  {
    std::ofstream f(tmp.path() + "/package", std::ios::binary);
    f << packages.back();
  }
  EXPECT_EQ(pki_sh("openssl cms -decrypt -in " + tmp.path() + "/package -inform SMIME -inkey " +
                   pki_file("bob.key") + " -recip " + pki_file("bob.pem") + " -out " + tmp.path() +
                   "/inner >/dev/null 2>&1"),
            0);
  EXPECT_FALSE(zvtest::slurp(tmp.path() + "/inner").empty());
}

// A recipient's certificate revoked after further contexts were made stops the encoding for
// that recipient on each of them and on the first context.
TEST(CryptoThreads, RevokedRecipientStopsEncodingOnEveryContext) {
  Users users;
  ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  cryptoctx *alice = FindCryptoContext(kAlice);
  ASSERT_NE(alice, nullptr);
  let_stores_settle();
  const size_t made = make_further_contexts(users, *alice);
  ASSERT_GE(made, 1u);
  ASSERT_EQ(users.revoke("bob"), 0);
  for (size_t free_one = 0; free_one <= made; ++free_one) {
    SCOPED_TRACE("context " + std::to_string(free_one));
    // Every context is leased here but one, so the encoding runs on that one.
    std::vector<std::unique_ptr<HeldLease>> held;
    for (size_t i = 0; i <= made; ++i) held.push_back(std::make_unique<HeldLease>(*alice));
    ASSERT_EQ(alice->encoding_contexts_made(), made);
    held.erase(held.begin() + long(free_one));
    Encoders one(users, 1);
    ASSERT_TRUE(one.finished_within(std::chrono::seconds(60)));
    one.join();
    EXPECT_TRUE(one.packages[0].empty()) << "encrypted for a revoked certificate";
    EXPECT_EQ(alice->encoding_contexts_made(), made);
  }
}

// The sender's own certificate revoked after further contexts were made: once the first
// context's periodic check has dropped it, no context of the sender signs with it any more.
TEST(CryptoThreads, OwnCertificateDroppedByTheCheckStopsEveryContext) {
  Users users;
  ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  ASSERT_EQ(users.init(kBob), 0u) << stack_texts(1);
  cryptoctx *alice = FindCryptoContext(kAlice);
  ASSERT_NE(alice, nullptr);
  let_stores_settle();
  const size_t made = make_further_contexts(users, *alice);
  ASSERT_GE(made, 1u);
  ASSERT_EQ(users.revoke("alice"), 0);
  users.set("CertificateFlags", 9);  // refresh the revocation lists at the check
  users.set("TimeCheckCrl", 1);
  users.reload();
  {
    std::lock_guard<std::mutex> hold(alice->lock());
    alice->PeriodicCRLUpdate();  // as the first opening of a message does
  }
  ZMSTACK_Clear(3);
  // The first context busy: the message goes to a further one when any may serve.
  auto first = std::make_unique<HeldLease>(*alice);
  Encoders busy(users, 1);
  (void)busy.finished_within(std::chrono::seconds(5));  // time to take a further context
  first.reset();
  busy.join();
  EXPECT_TRUE(busy.packages[0].empty()) << "signed with a revoked own certificate";
  Encoders free_first(users, 1);
  free_first.join();
  EXPECT_TRUE(free_first.packages[0].empty()) << "signed with a revoked own certificate";
}
