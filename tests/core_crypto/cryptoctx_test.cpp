// Crypto contexts of enabled users and the periodic certificate check's side file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/crypto/cryptoctx.h"
#include "core/crypto/cryptoctx_final.h"
#include "core/shared/conf_file.h"
#include "crypto_users.h"
#include "support/scratch.h"
#include "zcom.h"

using namespace crypto_users;

// A disabled or unknown user is not an error: init returns 0 but lists nothing, so the list size
// and the lookups tell the cases apart.
TEST(CryptoContexts, OnlyEnabledUsersGetOneAndLookupIgnoresCase) {
  Users users("[carol@test.local]\nenabled=0\n");
  EXPECT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  EXPECT_EQ(users.init("carol@test.local"), 0u);      // enabled = 0
  EXPECT_EQ(users.init("dave@test.local"), 0u);       // no section at all
  EXPECT_EQ(users.init(kBob), 0u) << stack_texts(1);
  ASSERT_EQ(g_cryptoctxlist.size(), 2u);
  // Contexts are listed in the order of the init calls.
  EXPECT_EQ(g_cryptoctxlist.front().email, kAlice);
  EXPECT_EQ(g_cryptoctxlist.back().email, kBob);
  EXPECT_NE(g_cryptoctxlist.front().ctx, nullptr);
  EXPECT_EQ(FindCryptoContext("carol@test.local"), nullptr);
  EXPECT_EQ(FindCryptoContext("dave@test.local"), nullptr);
  // Comparing addresses shows that the lookup returns the listed object itself and not a copy,
  // whose lock would protect nothing.
  EXPECT_EQ(FindCryptoContext("ALICE@Test.Local"), &g_cryptoctxlist.front());
  EXPECT_EQ(FindCryptoContext("Bob@test.local"), &g_cryptoctxlist.back());
  // Apart from case the whole address must match: neither a shortened one nor one with a trailing
  // space is accepted.
  EXPECT_EQ(FindCryptoContext("alice@test.loca"), nullptr);
  EXPECT_EQ(FindCryptoContext("alice@test.local "), nullptr);
  // Each listed context has a lock of its own.
  EXPECT_NE(&g_cryptoctxlist.front().lock(), &g_cryptoctxlist.back().lock());
  FinalCryptoContexts();
  EXPECT_TRUE(g_cryptoctxlist.empty());
  FinalCryptoContexts();  // again: nothing left to do
}

// An enabled user with no certificate gets an error code from init, yet the context stays listed
// with a usable handle, so callers cannot take a found context as proof that init succeeded.
TEST(CryptoContexts, UserWithoutPersonalKeyIsListedAndReported) {
  Users users("[carol@test.local]\nenabled=1\n");
  EXPECT_EQ(users.init("carol@test.local"), 0xE0640002u);
  ASSERT_NE(FindCryptoContext("carol@test.local"), nullptr);
  EXPECT_NE(FindCryptoContext("carol@test.local")->ctx, nullptr);
}

TEST(CryptoContexts, CopySharesHandleButNotLock) {
  cryptoctx a(nullptr);
  a.email = "x@y";
  cryptoctx b(a);
  EXPECT_EQ(b.email, "x@y");
  EXPECT_EQ(b.ctx, a.ctx);
  EXPECT_NE(&a.lock(), &b.lock());
}

namespace {

// One row of the side-file table: the settings and file before the check, then what must be there
// after it. The time is a 64-bit count of seconds kept as two 32-bit halves.
struct SideCase {
  const char *name;
  const char *settings;  // [TmrSmime] keys of the loaded main file
  bool side_exists;
  uint32_t low, high;    // side file before (when it exists)
  bool real_context;     // false: a context without module handle (the refresh fails)
  // Expected afterwards.
  bool side_written;
  bool time_now;         // the stored time is about now
  uint32_t want_low, want_high;  // when not time_now
};

// found is true only if the file opens and the key can be read; otherwise the value is 0. The
// stacks are cleared because an absent file or key is an expected outcome here.
uint32_t read_key(const std::string &path, const char *key, bool *found) {
  conf_file f(path.c_str());
  uint32_t v = 0;
  *found = f.status >= 0 && ZV_SUCCEEDED(f.GetULONG("TmrSmime", key, &v));
  ZMSTACK_Clear(3);
  return v;
}

}  // namespace

TEST(CryptoContexts, PeriodicCheckSideFile) {
  const int64_t now = std::time(nullptr);
  // The period is in hours: with TimeCheckCrl=24, 25 hours ago is due and one hour ago is not.
  const uint32_t long_ago = static_cast<uint32_t>(now - 25 * 3600);
  const uint32_t recent = static_cast<uint32_t>(now - 3600);
  // In the last row the halves 5 and 1 make 4294967296 + 5 seconds, a time still ahead, so no
  // refresh is due and the value stays. Reading the low half alone would give 5, long past, and
  // the time would be replaced. The row with flags 256 has no module handle and still stores a new
  // time, unlike the failed refresh with flags 8.
  const SideCase cases[] = {
      {"refresh, no side file yet", "CertificateFlags=11\nTimeCheckCrl=24\n", false, 0, 0, true,
       true, true, 0, 0},
      {"refresh, period passed", "CertificateFlags=8\nTimeCheckCrl=24\n", true, long_ago, 0, true,
       true, true, 0, 0},
      {"refresh, within period", "CertificateFlags=8\nTimeCheckCrl=24\n", true, recent, 0, true,
       true, false, recent, 0},
      {"failed refresh keeps the last time", "CertificateFlags=8\nTimeCheckCrl=24\n", true,
       long_ago, 0, false, true, false, long_ago, 0},
      {"check without refresh", "CertificateFlags=256\nTimeCheckCrl=24\n", true, long_ago, 0,
       false, true, true, 0, 0},
      {"no check bits", "CertificateFlags=4\nTimeCheckCrl=24\n", false, 0, 0, true, false, false,
       0, 0},
      {"period 0 writes keys back", "CertificateFlags=8\nTimeCheckCrl=0\n", false, 0, 0, true,
       true, false, 0, 0},
      {"no period key", "CertificateFlags=8\n", false, 0, 0, true, false, false, 0, 0},
      {"high half counts", "CertificateFlags=8\nTimeCheckCrl=24\n", true, 5, 1, true, true, false,
       5, 1},
  };
  for (const SideCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row; the row's settings replace the default [TmrSmime] keys
    // altogether.
    Users users("", c.settings);
    const std::string side = users.config() + ".rw";
    cryptoctx ctx(users.cfg.get());
    if (c.real_context) {
      // The start-up check of InitCryptoContext writes the side file too: start afresh.
      ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
      // The handle is only borrowed from the listed context, so it must be taken out again before
      // ctx is destroyed.
      ctx.ctx = FindCryptoContext(kAlice)->ctx;
    }
    std::remove(side.c_str());
    if (c.side_exists) {
      std::ofstream out(side, std::ios::binary);
      out << "[TmrSmime]\nLastCRLUpdate|U=" << c.low << "\nLastCRLUpdateHi|U=" << c.high << "\n";
    }
    // The clock is read on both sides of the call, so the stored second can be checked exactly
    // between them, however slow the refresh is.
    const int64_t before = std::time(nullptr);
    ctx.PeriodicCRLUpdate();
    ctx.ctx = nullptr;  // the listed context owns the handle
    const int64_t after = std::time(nullptr);
    bool found_low = false, found_high = false;
    const uint32_t low = read_key(side, "LastCRLUpdate", &found_low);
    const uint32_t high = read_key(side, "LastCRLUpdateHi", &found_high);
    // Both halves must be present to count as written; one alone would not make a time.
    EXPECT_EQ(found_low && found_high, c.side_written) << zvtest::slurp(side);
    if (!c.side_written) continue;
    if (c.time_now) {
      // The high half is widened before the shift, since shifting a 32-bit value by 32 is
      // undefined.
      const int64_t stored = static_cast<int64_t>((uint64_t(high) << 32) | low);
      EXPECT_GE(stored, before);
      EXPECT_LE(stored, after);
    } else {
      EXPECT_EQ(low, c.want_low);
      EXPECT_EQ(high, c.want_high);
    }
  }
}

// Contexts still listed when the program ends are finalised at exit, while the S/MIME
// module and OpenSSL still work.
TEST(CryptoContextsDeathTest, ListedContextsEndCleanlyAtExit) {
  EXPECT_EXIT(
      {
        auto *users = new Users;
        if (users->init(kAlice) != 0 || users->init(kBob) != 0) std::_Exit(3);
        std::error_code ignored;
        std::filesystem::remove_all(users->dir(), ignored);
        std::exit(g_cryptoctxlist.size() == 2 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}
