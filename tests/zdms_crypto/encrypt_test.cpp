// Envelopes: interop both ways with openssl cms for 2001, 2012-256 and 2012-512 recipients,
// the recipient test, non-recipients, broken envelopes and recipients without the usage.
#include "capi/certificate.h"
#include "cca_context.h"
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

// Runs each test with a fresh workspace in which alice, bob, big and exp have both certificate and
// key in MY, and a context initialised as alice. Other users, such as carol, can still be
// encrypted to, because load_cert reads the PKI folder and not the store.
class Envelope : public ::testing::Test {
 protected:
  Envelope()
      : ws({"alice", "bob", "big", "exp"}, {"alice", "bob", "big", "exp"}),
        ic(ws, "alice@test.local", "alice") {}

  // out starts zeroed, so a refused call that leaves it alone gives an empty env; the refusal test
  // relies on this. The handles are freed whatever the result.
  int encrypt(const std::vector<std::string> &users, const Bytes &in_data, Bytes &env) {
    std::vector<PCCA_CERT> certs;
    for (const auto &u : users) certs.push_back(load_cert(u));
    CcaBlob in{const_cast<BYTE *>(in_data.data()), DWORD(in_data.size())}, out{};
    int rc = CCA_encrypt_mem(ic.ctx, &in, nullptr, certs.data(), int(certs.size()), &out);
    for (auto c : certs) CCA_cert_free(ic.ctx, c);
    env.assign(out.Data, out.Data + out.Length);
    CCA_free(ic.ctx, out.Data);
    return rc;
  }

  // Only the certificate of user is passed in, no key; the matching key is the one the workspace
  // placed in MY. Earlier content of out is replaced even on failure.
  int decrypt(const Bytes &env, const std::string &user, Bytes &out) {
    PCCA_CERT own = load_cert(user);
    CcaBlob in{const_cast<BYTE *>(env.data()), DWORD(env.size())}, content{};
    int rc = CCA_decrypt_mem(ic.ctx, &in, own, nullptr, &content);
    out.assign(content.Data, content.Data + content.Length);
    CCA_free(ic.ctx, content.Data);
    CCA_cert_free(ic.ctx, own);
    return rc;
  }

  // CCA_is_recipient_encrypted_data with the user's issuer and serial (optionally with an
  // extra high-order zero byte on the serial).
  int is_recipient(const Bytes &env, const std::string &user, bool extra_zero = false) {
    auto der = cert_der(user);
    auto cert = zv::capi::Certificate::decode(der.data(), der.size());
    auto sn = cert.serial_le();
    // The serial is little-endian, so a byte appended at the end is the most significant one: 34
    // 12 and 34 12 00 are both 0x1234, and the match must compare values, not lengths.
    if (extra_zero) sn.push_back(0);
    auto is = cert.issuer_der();
    CcaBlob sb{sn.data(), DWORD(sn.size())}, ib{is.data(), DWORD(is.size())};
    CertIssuerSerial *serial = nullptr;
    EXPECT_EQ(ZDMS_MakeSerial(ic.ctx, &serial, &sb, &ib), 0);
    CcaBlob e{const_cast<BYTE *>(env.data()), DWORD(env.size())};
    int rc = CCA_is_recipient_encrypted_data(ic.ctx, &e, serial);
    CCA_serial_free(ic.ctx, serial);
    return rc;
  }

  // ws has to be declared before ic: members are built in declaration order, and the constructor
  // of ic writes into the configuration file of ws.
  Workspace ws;
  InitContext ic;
  // The explicit length 8 keeps the leading zero byte, at which a plain literal would end. The
  // 3008 bytes thus include values that text handling would cut or convert.
  Bytes data = to_bytes(std::string(3000, 'x') + std::string("\x00\x01\xfe\xff end", 8));
};

TEST_F(Envelope, OurEnvelopeOpensWithOpensslForEveryKeyKind) {
  Bytes env;
  // One envelope serves all three key kinds, so each recipient has to be able to open it
  // independently of the other two.
  ASSERT_EQ(encrypt({"alice", "bob", "big"}, data, env), 0) << CCA_get_text_error(ic.ctx);
  write_file(ws.file("env"), env);
  auto &pki = Pki::get();
  for (const char *user : {"alice", "bob", "big"}) {
    SCOPED_TRACE(user);
    std::string out = ws.file(std::string("out.") + user);
    EXPECT_EQ(pki.sh("openssl cms -decrypt -binary -inform DER -in " + ws.file("env") +
                     " -recip " + pki.pem(user) + " -inkey " + pki.key(user) + " -out " + out +
                     " 2>" + ws.file("err")),
              0)
        << std::string(reinterpret_cast<const char *>(read_file(ws.file("err")).data()));
    EXPECT_EQ(read_file(out), data);
  }
  // Each recipient is listed; a certificate that is not is refused.
  EXPECT_EQ(is_recipient(env, "bob"), 0);
  EXPECT_EQ(is_recipient(env, "big", true), 0);
  EXPECT_EQ(is_recipient(env, "carol"), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4031);
}

TEST_F(Envelope, OpensslEnvelopeOpensHere) {
  auto &pki = Pki::get();
  write_file(ws.file("data"), data);
  // bob comes first here while the loop starts with alice, so opening cannot depend on the
  // recipient's position in the envelope.
  ASSERT_EQ(pki.sh("openssl cms -encrypt -binary -gost89 -outform DER -in " + ws.file("data") +
                   " -out " + ws.file("env") + " " + pki.pem("bob") + " " + pki.pem("alice") +
                   " " + pki.pem("big") + " 2>/dev/null"),
            0);
  Bytes env = read_file(ws.file("env"));
  for (const char *user : {"alice", "bob", "big"}) {
    SCOPED_TRACE(user);
    Bytes out;
    EXPECT_EQ(decrypt(env, user, out), 0) << CCA_get_text_error(ic.ctx);
    EXPECT_EQ(out, data);
    EXPECT_EQ(is_recipient(env, user), 0);
  }
}

TEST_F(Envelope, NonRecipientAndBrokenEnvelopes) {
  Bytes env, out;
  ASSERT_EQ(encrypt({"bob"}, data, env), 0);
  EXPECT_EQ(is_recipient(env, "alice"), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4031);
  // alice does have a key in MY, so this failure comes from her not being among the recipients.
  // The recipient test reports that as 0x4031, decryption as 0x402B.
  EXPECT_EQ(decrypt(env, "alice", out), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x402B);
  EXPECT_TRUE(out.empty());

  ASSERT_EQ(encrypt({"alice"}, data, env), 0);
  Bytes flipped = env;
  // Flipping one bit leaves every length in the encoding as it was, so the envelope still parses
  // and the damage reaches the decryption.
  flipped[flipped.size() - 10] ^= 0x01;  // inside the encrypted content
  out.clear();
  int rc = decrypt(flipped, "alice", out);
  // GOST 28147-89 CFB has no integrity check of its own: either the envelope is refused or
  // the content differs; it never comes back unchanged.
  if (rc == 0) EXPECT_NE(out, data);
  else EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x402B);
  // Half an envelope no longer matches its own encoded lengths, so the recipient test gives
  // 0x4019, distinct from the 0x4031 of a well-formed envelope that does not list the user.
  Bytes truncated(env.begin(), env.begin() + long(env.size() / 2));
  EXPECT_EQ(decrypt(truncated, "alice", out), -1);
  EXPECT_EQ(is_recipient(truncated, "alice"), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4019);
}

TEST_F(Envelope, RecipientsWithoutTheUsageAreRefusedBeforeEncrypting) {
  struct Case {
    const char *user;
    int code;
  } cases[] = {{"sig", 0x4057}, {"nku", 0x4055}, {"exp", 0x4053}, {"future", 0x4052}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    Bytes env;
    // alice alone would be accepted; one unsuitable recipient beside her fails the whole call, and
    // nothing is produced even for her.
    EXPECT_EQ(encrypt({"alice", c.user}, data, env), -1);
    EXPECT_EQ(CCA_get_code_error(ic.ctx), c.code);
    EXPECT_TRUE(env.empty());
  }
  // carol has key agreement instead of key encipherment: accepted.
  Bytes env;
  EXPECT_EQ(encrypt({"carol"}, data, env), 0) << CCA_get_text_error(ic.ctx);
}

TEST_F(Envelope, StoredMailOpensAfterTheOwnCertificateExpired) {
  auto &pki = Pki::get();
  write_file(ws.file("data"), data);
  // openssl makes this envelope because encrypt() refuses exp with 0x4053. Expiry thus blocks new
  // mail to a certificate but not reading what was already sent to it.
  ASSERT_EQ(pki.sh("openssl cms -encrypt -binary -gost89 -outform DER -in " + ws.file("data") +
                   " -out " + ws.file("env") + " " + pki.pem("exp") + " 2>/dev/null"),
            0);
  Bytes out;
  EXPECT_EQ(decrypt(read_file(ws.file("env")), "exp", out), 0) << CCA_get_text_error(ic.ctx);
  EXPECT_EQ(out, data);
}

TEST_F(Envelope, SenderOfEnvelopeIsNone) {
  Bytes env;
  ASSERT_EQ(encrypt({"alice"}, data, env), 0);
  CcaBlob e{env.data(), DWORD(env.size())};
  // The non-null start value is never dereferenced; it shows that the call itself stored the null
  // pointer, which a variable starting as null could not prove.
  CertIssuerSerial *serial = reinterpret_cast<CertIssuerSerial *>(0x1);
  EXPECT_EQ(CCA_sender_encrypted_data(ic.ctx, &e, &serial), 0);
  EXPECT_EQ(serial, nullptr);
}

}  // namespace
}  // namespace crypto_test
