// Taking certificates into the stores, the revocation refresh, serial comparison, encoded
// copies and the e-mail test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "capi/cert_store.h"
#include "cca_context.h"
#include "pki_fixture.h"
#include "zcom_base.h"

namespace {

using zdms_test::Ctx;
using zdms_test::PrivateStore;

std::vector<uint8_t> der_of(const std::string &name) {
  PCCA_CERT c = zdms_test::load_cert(name);
  auto der = c->cert.encoded();
  CCA_cert_free(nullptr, c);
  return der;
}

size_t address_book_size() {
  auto store = zv::capi::CertStore::open_system("CurrentUser", "AddressBook", false);
  return store ? store->certificates().size() : 0;
}

TEST(ZdmsStores, PutCertFillsMemoryStoreAndAddressBookOnlyWhenNew) {
  PrivateStore ps;
  // A new certificate: a copy of the fixture's that AddressBook does not hold (carol's
  // certificate removed from the private tree first).
  auto carol = der_of("carol");
  {
    auto book = zv::capi::CertStore::open_system("CurrentUser", "AddressBook", false);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->remove(zv::capi::Certificate::decode(carol.data(), carol.size())), 0u);
  }
  size_t before = address_book_size();
  Ctx c;
  CCA_set_flag(c.ctx, CCA_FLAG_ADD_TO_ADDRESS_BOOK);
  PCCA_CERT out = nullptr;
  ASSERT_EQ(CCA_put_cert(c.ctx, carol.data(), DWORD(carol.size()), &out), 0)
      << CCA_get_text_error(c.ctx);
  CCA_cert_free(c.ctx, out);
  EXPECT_EQ(address_book_size(), before + 1);
  EXPECT_EQ(c.ctx->memory_store->certificates().size(), 1u);

  // Already in the memory store: success, AddressBook untouched (remove it to see).
  {
    auto book = zv::capi::CertStore::open_system("CurrentUser", "AddressBook", false);
    ASSERT_EQ(book->remove(zv::capi::Certificate::decode(carol.data(), carol.size())), 0u);
  }
  ASSERT_EQ(CCA_put_cert(c.ctx, carol.data(), DWORD(carol.size()), &out), 0);
  CCA_cert_free(c.ctx, out);
  EXPECT_EQ(address_book_size(), before);
  EXPECT_EQ(c.ctx->memory_store->certificates().size(), 1u);

  // A certificate that fails the chain check is not taken.
  auto rogue = der_of("rogue");
  EXPECT_EQ(CCA_put_cert(c.ctx, rogue.data(), DWORD(rogue.size()), &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4060);
  // Bytes that are no certificate.
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(CCA_put_cert(c.ctx, junk, sizeof junk, &out), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4038);
}

TEST(ZdmsStores, PutCertWithoutStoresFailsQuietly) {
  CryptoApiContext *ctx = nullptr;
  ASSERT_EQ(CCA_create_context(&ctx), 0);
  zdms_test::Pki::get();
  auto alice = der_of("alice");
  PCCA_CERT out = nullptr;
  EXPECT_EQ(CCA_put_cert(ctx, alice.data(), DWORD(alice.size()), &out), -1);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x400E);
  CCA_close_context(ctx);
}

TEST(ZdmsStores, UpdateCrlForgetsRevokedPersonalAndMemoryCertificates) {
  Ctx c;
  EXPECT_EQ(CCA_update_crl(c.ctx), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4059);

  // rev is revoked; it is placed into the memory store directly (put_cert would refuse it).
  PCCA_CERT rev = zdms_test::load_cert("rev");
  PCCA_CERT alice = zdms_test::load_cert("alice");
  c.ctx->memory_store->add(rev->cert, zv::capi::AddMode::kKeepExisting);
  c.ctx->memory_store->add(alice->cert, zv::capi::AddMode::kKeepExisting);
  c.ctx->MyCert = alice;
  ASSERT_EQ(CCA_update_crl(c.ctx), 0);
  EXPECT_EQ(c.ctx->MyCert, alice);
  auto left = c.ctx->memory_store->certificates();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].same_encoding(alice->cert));

  CCA_cert_free(c.ctx, alice);
  c.ctx->MyCert = rev;  // owned by the context from here on
  ASSERT_EQ(CCA_update_crl(c.ctx), 0);
  EXPECT_EQ(c.ctx->MyCert, nullptr);
  PCCA_CERT mine = nullptr;
  CertIssuerSerial *serial = nullptr;
  EXPECT_EQ(CCA_get_my_cert(c.ctx, &mine, &serial), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4059);
}

TEST(ZdmsStores, GetMyCertCompareSerialAndGetCert) {
  Ctx c;
  c.ctx->MyCert = zdms_test::load_cert("bob");
  PCCA_CERT mine = nullptr;
  CertIssuerSerial *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
  ASSERT_EQ(CCA_get_my_cert(c.ctx, &mine, &s1), 0);
  PCCA_CERT other = zdms_test::load_cert("alice");

  auto sn = mine->cert.serial_le();
  auto issuer = mine->cert.issuer_der();
  std::vector<uint8_t> padded = sn;
  padded.push_back(0);  // a high zero byte does not change the integer
  padded.push_back(0);
  CcaBlob pb{padded.data(), DWORD(padded.size())}, ib{issuer.data(), DWORD(issuer.size())};
  ASSERT_EQ(ZDMS_MakeSerial(c.ctx, &s2, &pb, &ib), 0);
  auto sn3 = other->cert.serial_le();
  CcaBlob ob{sn3.data(), DWORD(sn3.size())};
  ASSERT_EQ(ZDMS_MakeSerial(c.ctx, &s3, &ob, &ib), 0);
  int differs = -1;
  EXPECT_EQ(CCA_compare_serial(nullptr, s1, s2, &differs), 0);
  EXPECT_EQ(differs, 0);
  EXPECT_EQ(CCA_compare_serial(nullptr, s1, s3, &differs), 0);
  EXPECT_EQ(differs, 1);

  BYTE *der = nullptr;
  DWORD len = 0;
  ASSERT_EQ(CCA_get_cert(c.ctx, mine, &der, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(der, der + len), mine->cert.encoded());
  CCA_free(c.ctx, der);

  int found = -1;
  EXPECT_EQ(CCA_is_address_in_cert(c.ctx, "BOB@test.local", mine, &found), 0);
  EXPECT_EQ(found, 1);  // the subject's e-mail attribute
  EXPECT_EQ(CCA_is_address_in_cert(c.ctx, "alice@test.local", mine, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(CCA_is_address_in_cert(c.ctx, "", mine, &found), -1);
  EXPECT_EQ(uint32_t(CCA_get_code_error(c.ctx)), 0x80070057u);
  EXPECT_STREQ(CCA_get_text_error(c.ctx), "email == NULL");
  EXPECT_EQ(CCA_is_address_in_cert(c.ctx, "a@b", nullptr, &found), -1);
  EXPECT_STREQ(CCA_get_text_error(c.ctx), "pCert == NULL");

  CCA_cert_free(c.ctx, mine);
  CCA_cert_free(c.ctx, other);
  CCA_serial_free(c.ctx, s1);
  CCA_serial_free(c.ctx, s2);
  CCA_serial_free(c.ctx, s3);
}

std::vector<std::string> g_lines;

ResultCode capture(const ErrorEntry *entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) g_lines.emplace_back(entries[i].text ? entries[i].text : "");
  return 0;
}

// A store folder the process may not read is written to the event log and the walk goes on
// with the other stores. Run in a child without root rights, which read every folder.
TEST(ZdmsStores, UnreadableStoreIsReportedAndTheWalkGoesOn) {
  PrivateStore ps;
  std::string locked = ps.dir() + "/CurrentUser/Locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(ps.dir().c_str(), 0755), 0);
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    Ctx c;
    ZMSTACK_Clear(ZMSTACK_LOG);
    ZCOM_SetEventLogHook(capture);
    PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
    int count = 0;
    if (CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_SMTP, "alice@test.local", found, &count) !=
        0)
      _exit(11);
    CCA_cert_free(c.ctx, found[0]);
    for (const auto &l : g_lines)
      if (l.find("CurrentUser/Locked cannot be opened") != std::string::npos) _exit(0);
    _exit(12);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(locked.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: search failed, 12: not reported";
}

}  // namespace
