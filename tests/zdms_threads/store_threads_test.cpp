// Two threads verify certificates while a third replaces the revocation list under them: every
// answer is one the store held at some moment, and once the replacing stops both threads see
// the list that stayed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cca_checks.h"
#include "cca_context.h"
#include "pki_fixture.h"

namespace {

using zdms_test::Ctx;
using zdms_test::Pki;
using zdms_test::PrivateStore;

constexpr int kSwaps = 40;

// Puts the genuine list (revoked) or the forged one (not revoked) in place by rename.
void put_list(const std::string &store, bool genuine) {
  const std::string pki = Pki::get().dir() + "/pki/";
  const std::string target = store + "/LocalMachine/CA/ica.crl";
  std::string cmd = "cp " + pki + (genuine ? "ica.crl " : "forged.crl ") + target + ".new && mv " +
                    target + ".new " + target;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ZdmsStoreThreads, VerifyWhileTheRevocationListIsReplaced) {
  PrivateStore store;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0}, checks{0};
  // Certificates are decoded before the threads start: the GOST engine sets up its curve
  // parameters at the first decode without a lock of its own.
  PCCA_CERT rev = zdms_test::load_cert("rev"), alice = zdms_test::load_cert("alice");
  auto verifier = [&](const char *name, PCCA_CERT cert) {
    Ctx ctx;
    while (!stop.load()) {
      int rc = ZDMS_VerifyCert(ctx.ctx, cert);
      // rev is revoked under the genuine list only; alice never is.
      bool fine = rc == 0 || (std::string(name) == "rev" && CCA_get_code_error(ctx.ctx) == 0x4054);
      if (!fine) ++unexpected;
      ++checks;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(verifier, "rev", rev);
  threads.emplace_back(verifier, "alice", alice);
  for (int i = 0; i < kSwaps; ++i) put_list(store.dir(), i % 2 == 1);
  put_list(store.dir(), true);
  stop = true;
  for (auto &t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(checks.load(), 0);

  std::vector<int> last(2, 0);
  std::vector<std::thread> after;
  PCCA_CERT certs[] = {rev, alice};
  for (int i = 0; i < 2; ++i) {
    after.emplace_back([&, i] {
      Ctx ctx;
      last[i] = ZDMS_VerifyCert(ctx.ctx, certs[i]) == 0 ? 0 : int(CCA_get_code_error(ctx.ctx));
    });
  }
  for (auto &t : after) t.join();
  EXPECT_EQ(last[0], 0x4054);
  EXPECT_EQ(last[1], 0);
  Ctx owner;
  CCA_cert_free(owner.ctx, rev);
  CCA_cert_free(owner.ctx, alice);
}

}  // namespace
