// The loaded configuration's records: a new account has empty texts, ports 0 and the three
// modes on automatic; copying an account copies its folder table.
#include "cfg_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace {

// Pins the types and sizes of the configuration records at compile time, so a changed field width
// stops the build before a test runs. The two tests then build accounts directly, without loading
// a configuration. One reads a freshly constructed account, and the other changes an account after
// copying it and looks at the copy.
static_assert(sizeof(CfgParams::hostname) == 260);
static_assert(std::is_same_v<decltype(CfgParams::status), int32_t>);
static_assert(std::is_same_v<decltype(CfgParams::dbglvl), uint32_t>);
static_assert(std::is_same_v<decltype(CfgParams::msg_size_limit), uint32_t>);
static_assert(std::is_same_v<decltype(CfgParams::users_folder_created), int64_t>);
static_assert(std::is_same_v<decltype(CfgParams::confpath), const char *>);
static_assert(std::is_same_v<decltype(UserParams::port), int32_t>);
// The connection modes are shared between threads: atomic 32-bit numbers, still copied
// with their account.
static_assert(std::is_same_v<decltype(UserParams::usetlsin), shared_mode>);
static_assert(std::is_same_v<decltype(UserParams::usetlsout), shared_mode>);
static_assert(std::is_same_v<decltype(std::declval<shared_mode>().load()), int32_t>);
// Holds for every object of this type on the target, so loading or storing a mode takes no hidden
// lock.
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::is_copy_constructible_v<UserParams>);
static_assert(std::is_same_v<decltype(smtpfolder::status), int32_t>);
// Unlike a single account, the whole configuration cannot be copied, so code has to pass it by
// pointer or reference.
static_assert(!std::is_copy_constructible_v<CfgParams>);

TEST(CfgParamsRecords, NewAccountDefaults) {
  UserParams user;
  EXPECT_TRUE(user.conntype.empty() && user.email.empty() && user.username.empty() &&
              user.server.empty() && user.outserver.empty() && user.password.empty());
  EXPECT_EQ(user.port, 0);
  EXPECT_EQ(user.outport, 0);
  EXPECT_EQ(user.usetlsin, -1);
  EXPECT_EQ(user.usetlsout, -1);
  EXPECT_EQ(user.auth, -1);
  EXPECT_TRUE(user.folders.empty());
}

TEST(CfgParamsRecords, CopyingAnAccountCopiesItsFolders) {
  UserParams user;
  user.email = "alice@test.local";
  user.folders.push_back({0, "Sent", "Sent Items", "users/alice@test.local/Sent", ""});
  UserParams copy = user;
  // The original changes after the copy is made. A table shared by the two accounts would give
  // "changed" below instead of "Sent Items".
  user.folders.front().alias = "changed";
  ASSERT_EQ(copy.folders.size(), 1u);
  EXPECT_EQ(copy.folders.front().name, "Sent");
  EXPECT_EQ(copy.folders.front().alias, "Sent Items");
  EXPECT_EQ(copy.folders.front().localpath, "users/alice@test.local/Sent");
}

}  // namespace
