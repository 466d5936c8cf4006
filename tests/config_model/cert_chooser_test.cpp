// The certificate chooser over a private copy of the test PKI's stores (GOST certificates
// made by openssl): only the personal certificates of the address, the preselection, the
// serial text and bytes.
#include "model/cert_chooser.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "capi/cert_store.h"
#include "capi/certificate.h"
#include "conf_fixture.h"
#include "zdms/pki_fixture.h"

namespace {

using namespace tmrconf;
using zdms_test::Pki;

// Serial numbers are kept as bytes with the least significant first and written as hex pairs with
// the most significant first, so both conversions reverse the order. The table goes from text to
// bytes and, where that succeeds, back again.
TEST(SerialText, BytesFromTheMostSignificant) {
  EXPECT_EQ(SerialText({0x03, 0x02, 0x01}), "01:02:03");
  EXPECT_EQ(SerialText({0xA2, 0x01}), "01:A2");
  EXPECT_EQ(SerialText({}), "");
  const struct {
    const char *text;
    bool ok;
    std::vector<uint8_t> le;
  } cases[] = {
      {"03:02:01", true, {0x01, 0x02, 0x03}}, {"01:A2", true, {0xA2, 0x01}}, {"", true, {}},
      {"0a::ff", true, {0xFF, 0x0A}},         {"1:22", false, {}},           {"G1", false, {}}};
  for (const auto &c : cases) {
    std::vector<uint8_t> le;
    EXPECT_EQ(SerialBytes(c.text, &le), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(le, c.le) << c.text;
      // An empty group is skipped and lower case accepted, so 0a::ff gives the bytes FF 0A; the
      // text made from them is 0A:FF, the one accepted case that does not come back as it was
      // typed.
      EXPECT_EQ(SerialText(le), std::string(c.text) == "0a::ff" ? "0A:FF" : c.text);
    }
  }
}

class Chooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test PKI has to exist before PrivateStore copies its stores, which is also why store_ is
    // a pointer filled here and not a plain member.
    Pki::get();
    store_ = std::make_unique<zdms_test::PrivateStore>();
    const std::string my = store_->dir() + "/CurrentUser/MY/";
    // Personal certificates: alice's, bob's (address only in the subject) and three of one
    // address; carol's stays among other people's certificates.
    std::string cmd = "cp " + Pki::get().pem_path("alice") + " " + Pki::get().pem_path("bob");
    // These are copied out of the private store's own address book, many0.pem to many2.pem, so
    // that one address has three personal certificates to choose from.
    for (int i = 0; i < 3; ++i)
      cmd += " " + store_->dir() + "/CurrentUser/AddressBook/many" + std::to_string(i) + ".pem";
    ASSERT_EQ(std::system((cmd + " " + my).c_str()), 0);
  }
  std::unique_ptr<zdms_test::PrivateStore> store_;
  conftest::FakeMessages messages_;
};

TEST_F(Chooser, ListsOnlyThePersonalCertificatesOfTheAddress) {
  const struct {
    const char *address;
    size_t count;
  } cases[] = {{"alice@test.local", 1},
               {"BOB@Test.Local", 1},
               {"carol@test.local", 0},
               {"many@test.local", 3},
               {"nobody@test.local", 0}};
  for (const auto &c : cases) {
    CSelCert chooser(c.address, messages_);
    chooser.Init("", "");
    EXPECT_EQ(chooser.items.size(), c.count) << c.address;
    EXPECT_EQ(chooser.selected, c.count ? 0 : -1) << c.address;
    if (c.count == 0) {
      EXPECT_TRUE(chooser.current.issuer.empty() && chooser.current.serial.empty());
    }
  }
  EXPECT_TRUE(messages_.shown.empty());

  CSelCert alice("alice@test.local", messages_);
  alice.Init("", "");
  const auto cert =
      zv::capi::Certificate::decode(Pki::get().pem("alice").data(), Pki::get().pem("alice").size());
  EXPECT_EQ(alice.current.issuer_der, cert.issuer_der());
  EXPECT_EQ(alice.current.serial_le, cert.serial_le());
  EXPECT_NE(alice.current.subject.find("CN=Alice"), std::string::npos) << alice.current.subject;
  EXPECT_EQ(alice.current.valid_from.size(), 10u);
}

TEST_F(Chooser, PreselectsTheRememberedCertificate) {
  CSelCert all("many@test.local", messages_);
  all.Init("", "");
  ASSERT_EQ(all.items.size(), 3u);
  const CertChoice third = all.items[2];
  // The index 2 expected below holds because both choosers list the same store in the same order.
  CSelCert chooser("many@test.local", messages_);
  chooser.Init(third.issuer, third.serial);
  EXPECT_EQ(chooser.selected, 2);
  EXPECT_EQ(chooser.current.serial_le, third.serial_le);
  // Init can run again on the same object; the selection then goes from 2 back to 0 instead of
  // staying on the earlier match.
  chooser.Init(third.issuer, "00:00");  // no match: the first
  EXPECT_EQ(chooser.selected, 0);
  chooser.Select(1);
  EXPECT_EQ(chooser.current.serial, all.items[1].serial);
}

}  // namespace
