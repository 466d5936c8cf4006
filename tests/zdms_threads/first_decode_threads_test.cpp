// Several threads decode the first GOST certificates of a process at the same moment, as the
// mail-fetching thread and two client sessions can when the gateway has just started. The engine
// builds its curve parameters lazily; under the thread sanitizer a set-up that is not finished
// before the first decode shows as a race. The race is a matter of timing, so the first decode
// is tried in several fresh processes.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capi/certificate.h"
#include "pki_fixture.h"

namespace {

constexpr int kProcesses = 8;

// Decodes every certificate on a thread of its own, all starting together; the count decoded.
int decode_all_at_once(const std::vector<std::vector<uint8_t>> &pems) {
  std::atomic<int> waiting{int(pems.size())};
  std::atomic<int> decoded{0};
  std::vector<std::thread> threads;
  for (const auto &pem : pems) {
    threads.emplace_back([&] {
      --waiting;
      while (waiting.load() > 0) {
      }
      auto cert = zv::capi::Certificate::decode(pem.data(), pem.size());
      if (cert && X509_get0_pubkey(cert.get()) != nullptr) ++decoded;
    });
  }
  for (auto &t : threads) t.join();
  return decoded.load();
}

TEST(ZdmsFirstDecode, ThreadsDecodingTheFirstCertificatesAtOnceAgree) {
  // alice and rev hold GOST R 34.10-2012 (256) keys, bob a GOST R 34.10-2001 key.
  std::vector<std::vector<uint8_t>> pems;
  for (const char *name : {"alice", "bob", "rev", "alice", "bob", "rev"})
    pems.push_back(zdms_test::Pki::get().pem(name));
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(decode_all_at_once(pems) == int(pems.size()) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

}  // namespace
