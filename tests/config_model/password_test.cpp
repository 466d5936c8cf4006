// The settings password: the gate before the dialog and the lock box of the root page.
#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/root_page.h"
#include "model/settings_password.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

// Gives the expected bytes for a password. PasswordDigest fills a buffer the caller supplies, so
// the vector is sized to kDigestSize before the call.
std::vector<uint8_t> Digest(const std::string &password) {
  std::vector<uint8_t> d(kDigestSize);
  PasswordDigest(password.data(), password.size(), d.data());
  return d;
}

class Password : public ConfFixture {
 protected:
  // Writes raw bytes of any length, so a test can store a Hash that no password produces. The
  // ASSERT inside ends only this helper, not the test that called it.
  void StoreHash(const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(TMR_ConfPutValue("TmrSmime", "Hash", bytes.data(), uint32_t(bytes.size()),
                               TMR_CONF_BINARY, nullptr),
              0u);
  }
};

// An open gate and an unlocked one differ: with no key, or a single zero byte, the gate opens
// without a prompt and unlocked stays 0. Only a matching password sets it to 1. Cancelling keeps
// the gate shut but shows no message.
TEST_F(Password, Gate) {
  std::vector<uint8_t> right = Digest("s3cret"), longer = right;
  // Both odd-sized hashes begin with the right digest's bytes, so a comparison over just the
  // common length would accept them. The gate must refuse them even when the right password is
  // typed.
  longer.resize(40, 0x11);
  const std::vector<uint8_t> shorter(right.begin(), right.begin() + 31);
  const struct Case {
    const char *name;
    bool stored;
    std::vector<uint8_t> hash;
    std::deque<std::string> typed;
    bool open;
    int unlocked;
    size_t prompts;
    bool wrong_message;
  } cases[] = {
      {"no key", false, {}, {}, true, 0, 0, false},
      {"one zero byte", true, {0}, {}, true, 0, 0, false},
      {"right", true, right, {"s3cret"}, true, 1, 1, false},
      {"wrong", true, right, {"s3cret "}, false, 0, 1, true},
      {"cancelled", true, right, {}, false, 0, 1, false},
      {"31 bytes", true, shorter, {"s3cret"}, false, 0, 1, true},
      {"40 bytes", true, longer, {"s3cret"}, false, 0, 1, true},
  };
  for (const Case &c : cases) {
    // Each case starts without a file, so the hash of the previous case cannot leak into "no key".
    // The result is ignored because there may be nothing to remove.
    unlink(file().c_str());
    if (c.stored) StoreHash(c.hash);
    conftest::FakeMessages messages;
    conftest::FakePrompt prompt;
    prompt.typed = c.typed;
    const GateResult r = RunPasswordGate(prompt, messages);
    EXPECT_EQ(r.open, c.open) << c.name;
    EXPECT_EQ(r.unlocked, c.unlocked) << c.name;
    EXPECT_EQ(prompt.captions.size(), c.prompts) << c.name;
    if (c.prompts == 1) {
      EXPECT_EQ(prompt.captions[0], text::kAskPassword) << c.name;
    }
    EXPECT_EQ(messages.shown.size(), c.wrong_message ? 1u : 0u) << c.name;
    if (c.wrong_message) {
      EXPECT_EQ(messages.shown[0], text::kWrongPassword) << c.name;
    }
  }
}

TEST(PasswordDigest, CountsTheFirst126Characters) {
  const std::string p127(127, 'x'), p126(126, 'x'), p125(125, 'x');
  // The 127th character changes nothing, while dropping the 126th gives another digest, which
  // fixes the limit at exactly 126.
  EXPECT_EQ(Digest(p127), Digest(p126));
  EXPECT_NE(Digest(p126), Digest(p125));
  EXPECT_NE(Digest(""), std::vector<uint8_t>(kDigestSize, 0));  // the empty password has its own
}

TEST(PasswordDigest, SameDigestComparesEveryByte) {
  std::vector<uint8_t> a = Digest("a"), b = a;
  EXPECT_TRUE(SameDigest(a.data(), b.data(), kDigestSize));
  for (size_t i : {size_t(0), size_t(17), kDigestSize - 1}) {
    // Starting again from a copy of a leaves exactly one byte different in each round, at the
    // start, inside or at the end.
    b = a;
    b[i] ^= 0x80;
    EXPECT_FALSE(SameDigest(a.data(), b.data(), kDigestSize)) << i;
  }
}

class Lock : public Password {
 protected:
  void SetUp() override {
    Password::SetUp();
    // With Setup stored, Init skips the first-run save, so the file holds no values but those the
    // test puts there.
    write("[TmrSmime]\nSetup=0\n");
    dialog_.Init();
  }
  CProtPass &root() { return *dynamic_cast<CProtPass *>(dialog_.page(kPageRoot)); }
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(Lock, SettingNeedsTwoEqualEntries) {
  EXPECT_FALSE(root().lock);
  // The fake prompt hands out these entries in order and counts as cancelled once they run out.
  prompt_.typed = {"one", "two"};
  EXPECT_FALSE(root().OnLockClicked(false));
  EXPECT_EQ(messages_.shown, std::vector<std::string>{text::kPasswordsDiffer});
  EXPECT_EQ(prompt_.captions,
            (std::vector<std::string>{text::kAskPassword, text::kAskPasswordAgain}));
  EXPECT_EQ(get("TmrSmime", "Hash"), "<missing>");

  prompt_.typed = {"one"};  // the second prompt is cancelled
  EXPECT_FALSE(root().OnLockClicked(false));
  EXPECT_EQ(get("TmrSmime", "Hash"), "<missing>");

  prompt_.typed = {"pass", "pass"};
  EXPECT_TRUE(root().OnLockClicked(false));
  EXPECT_EQ(bin("TmrSmime", "Hash"), Digest("pass"));  // at once, without Apply
  // The hash bypasses the pending changes, so setting a password must not leave the dialog marked
  // as modified.
  EXPECT_EQ(dialog_.modified, 0);

  // Passing true removes the password without asking for it. The key is not deleted but
  // overwritten with one zero byte, which the gate below reads as no password.
  EXPECT_FALSE(root().OnLockClicked(true));
  EXPECT_EQ(bin("TmrSmime", "Hash"), std::vector<uint8_t>{0});
  conftest::FakeMessages gate_messages;
  conftest::FakePrompt gate_prompt;
  EXPECT_TRUE(RunPasswordGate(gate_prompt, gate_messages).open);
  EXPECT_TRUE(gate_prompt.captions.empty());
}

TEST_F(Lock, BoxFollowsTheGate) {
  CRxconfigDlg unlocked(CRxconfigDlg::kFull, messages_, prompt_);
  // Set before Init, because the root page takes its lock state from this member. The file has no
  // Hash here, so the box cannot be following the key.
  unlocked.unlocked = 1;
  unlocked.Init();
  EXPECT_TRUE(dynamic_cast<CProtPass *>(unlocked.page(kPageRoot))->lock);
}

}  // namespace
