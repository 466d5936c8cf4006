// The stores, chains and revocation answers kept in memory never outlive a change of a store
// file: each case verifies, changes the private store tree, and verifies again.
#include "capi/store_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capi/dir_listing.h"
#include "cca_checks.h"
#include "cca_context.h"
#include "pki_fixture.h"

namespace {

using zdms_test::Ctx;
using zdms_test::Pki;
using zdms_test::PrivateStore;

int sh(const std::string &cmd) { return std::system(cmd.c_str()); }

struct Change {
  const char *what;
  const char *cert;                                    // verified before and after
  uint32_t before, after;                              // ZDMS_VerifyCert error code, 0 for success
  std::function<int(const std::string &store)> apply;  // shell status of the change
  bool without_list = false;  // the store starts without the genuine revocation list
};

TEST(ZdmsStoreCache, VerificationSeesEveryStoreChange) {
  const std::string pki = Pki::get().dir() + "/pki/";
  const Change changes[] = {
      {"a revocation list dropped in", "rev", 0, 0x4054,
       [&](const std::string &s) {
         return sh("cp " + pki + "ica.crl " + s + "/LocalMachine/CA/ica.crl");
       },
       true},
      {"a list rewritten in place by a list that does not name the certificate", "rev", 0x4054, 0,
       [&](const std::string &s) {
         return sh("cat " + pki + "forged.crl > " + s + "/LocalMachine/CA/ica.crl");
       }},
      {"the trust anchor removed", "alice", 0, 0x406D,
       [&](const std::string &s) { return sh("rm " + s + "/CurrentUser/Root/root.pem"); }},
      {"the intermediate replaced by another certificate under its name", "alice", 0, 0x406D,
       [&](const std::string &s) {
         return sh("cp " + pki + "bob.pem " + s + "/CurrentUser/CA/ica.pem.new && mv " + s +
                   "/CurrentUser/CA/ica.pem.new " + s + "/CurrentUser/CA/ica.pem");
       }},
  };
  // One private store tree per case, all made first and then left to age past the file
  // system's time resolution, so that the first look-up keeps them and only the change
  // itself can make the second one read them again.
  std::vector<std::unique_ptr<PrivateStore>> stores;
  for (const Change &c : changes) {
    stores.push_back(std::make_unique<PrivateStore>());
    if (c.without_list) {
      ASSERT_EQ(sh("rm " + stores.back()->dir() + "/LocalMachine/CA/ica.crl"), 0);
    }
  }
  sleep(3);
  for (size_t i = 0; i < std::size(changes); ++i) {
    const Change &c = changes[i];
    SCOPED_TRACE(c.what);
    setenv("ZOLTAVEN_CERTSTORE", stores[i]->dir().c_str(), 1);
    Ctx ctx;
    PCCA_CERT cert = zdms_test::load_cert(c.cert);
    for (int round = 0; round < 2; ++round) {
      const uint32_t expected = round == 0 ? c.before : c.after;
      // Twice per state: the second look-up is served from memory and must agree.
      for (int again = 0; again < 2; ++again) {
        int rc = ZDMS_VerifyCert(ctx.ctx, cert);
        EXPECT_EQ(rc, expected == 0 ? 0 : -1) << "round " << round;
        if (expected != 0) {
          EXPECT_EQ(CCA_get_code_error(ctx.ctx), expected) << "round " << round;
        }
      }
      if (round == 0) {
        ASSERT_EQ(c.apply(stores[i]->dir()), 0);
      }
    }
    CCA_cert_free(ctx.ctx, cert);
  }
}

TEST(ZdmsStoreCache, UnchangedStoresAreNotReadAgain) {
  Ctx ctx;
  PCCA_CERT alice = zdms_test::load_cert("alice");
  ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
  const uint64_t reads = zv::capi::store_reads();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
  // The fixture's store files are older than the file system's time resolution by now, or
  // become so: wait for that before counting.
  if (zv::capi::store_reads() != reads) {
    sleep(3);
    ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
    const uint64_t settled = zv::capi::store_reads();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
    EXPECT_EQ(zv::capi::store_reads(), settled);
  }
  CCA_cert_free(ctx.ctx, alice);
}

// A settled folder whose own identity did not change is not listed again: one stat each.
TEST(ZdmsStoreCache, UnchangedFoldersAreNotListedAgain) {
  Ctx ctx;
  PCCA_CERT alice = zdms_test::load_cert("alice");
  ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
  uint64_t listings = zv::capi::dir_listings();
  ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
  if (zv::capi::dir_listings() != listings) {
    sleep(3);  // the fixture's folders were made moments ago: wait until they have aged
    ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
    listings = zv::capi::dir_listings();
  }
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ZDMS_VerifyCert(ctx.ctx, alice), 0);
  EXPECT_EQ(zv::capi::dir_listings(), listings);
  CCA_cert_free(ctx.ctx, alice);
}

TEST(ZdmsStoreCache, SearchFindsACertificateAddedAfterAMiss) {
  PrivateStore store;
  Ctx ctx;
  PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
  int count = 0;
  const std::string book = store.dir() + "/CurrentUser/AddressBook/";
  ASSERT_EQ(sh("mv " + book + "carol.pem " + store.dir() + "/carol.pem"), 0);
  EXPECT_EQ(
      CCA_find_cert_by_address(ctx.ctx, 0, CCA_ADDRESS_SMTP, "carol@test.local", found, &count),
      -1);
  ASSERT_EQ(sh("mv " + store.dir() + "/carol.pem " + book + "carol.pem"), 0);
  ASSERT_EQ(
      CCA_find_cert_by_address(ctx.ctx, 0, CCA_ADDRESS_SMTP, "carol@test.local", found, &count), 0);
  EXPECT_EQ(count, 1);
  for (int i = 0; i < count; ++i) CCA_cert_free(ctx.ctx, found[i]);
}

}  // namespace

namespace {

TEST(ZdmsStoreCache, AHoldSeesOneStateAndTheNextLookUpTheNewOne) {
  PrivateStore store;
  const std::string list = store.dir() + "/LocalMachine/CA/ica.crl";
  ASSERT_EQ(sh("mv " + list + " " + store.dir() + "/ica.crl"), 0);
  Ctx ctx;
  PCCA_CERT rev = zdms_test::load_cert("rev");
  CCA_hold_stores();
  EXPECT_EQ(ZDMS_VerifyCert(ctx.ctx, rev), 0);
  ASSERT_EQ(sh("mv " + store.dir() + "/ica.crl " + list), 0);
  CCA_hold_stores();  // nested: still the state of the outer hold's first look-up
  EXPECT_EQ(ZDMS_VerifyCert(ctx.ctx, rev), 0);
  CCA_release_stores();
  EXPECT_EQ(ZDMS_VerifyCert(ctx.ctx, rev), 0);
  CCA_release_stores();
  EXPECT_EQ(ZDMS_VerifyCert(ctx.ctx, rev), -1);
  EXPECT_EQ(CCA_get_code_error(ctx.ctx), 0x4054u);
  CCA_hold_stores();  // a new hold checks the stores again
  EXPECT_EQ(ZDMS_VerifyCert(ctx.ctx, rev), -1);
  CCA_release_stores();
  CCA_cert_free(ctx.ctx, rev);
}

}  // namespace
