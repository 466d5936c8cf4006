// Detached and attached signatures: interop both ways with openssl cms and certtool, the
// signer's validity at the signing time, and the failures of a broken or foreign signature.
#include <openssl/pem.h>

#include <ctime>

#include "capi/cms.h"
#include "capi/private_key.h"
#include "crypto_fixture.h"
#include "zcom_base.h"

namespace crypto_test {
namespace {

// Makes a detached signature through the public API and returns a copy, freeing the library's
// buffer. A null signer means the context's own certificate. The const_cast is there because
// CcaBlob has only a non-const pointer. A failure is recorded, but the caller goes on with
// whatever bytes came back.
Bytes sign_with(CryptoApiContext *ctx, const Bytes &data, PCCA_CERT signer = nullptr) {
  CcaBlob in{const_cast<BYTE *>(data.data()), DWORD(data.size())}, sig{};
  EXPECT_EQ(CCA_sign_mem_sep(ctx, &in, signer, &sig), 0) << CCA_get_text_error(ctx);
  Bytes out(sig.Data, sig.Data + sig.Length);
  CCA_free(ctx, sig.Data);
  return out;
}

// CCA_check_mem_sep; the result code, with the result's fields.
int check(CryptoApiContext *ctx, const Bytes &data, const Bytes &sig, PCCA_CERT signer,
          CcaCheckResult &r) {
  CcaBlob d{const_cast<BYTE *>(data.data()), DWORD(data.size())};
  CcaBlob s{const_cast<BYTE *>(sig.data()), DWORD(sig.size())};
  return CCA_check_mem_sep(ctx, &d, &s, signer, &r);
}

// A detached signature made here with a fixture key, at a chosen signing time.
Bytes sign_at(const std::string &user, time_t when, const Bytes &data) {
  auto der = cert_der(user);
  auto cert = zv::capi::Certificate::decode(der.data(), der.size());
  FILE *f = std::fopen(Pki::get().key(user).c_str(), "rb");
  EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  Bytes sig;
  EXPECT_TRUE(zv::capi::cms_sign(cert, key, data.data(), data.size(), when, true, false, sig));
  // The key belongs to this function and is released only after signing. The certificate is
  // decoded from the fixture's DER separately from the key.
  EVP_PKEY_free(key);
  return sig;
}

// The context belongs to alice, so signatures made without naming a signer are hers. Other users'
// signatures come from sign_at or from the command-line tools. ws is declared before ic because ic
// is built from it.
class SignVerify : public ::testing::Test {
 protected:
  SignVerify() : ws({"alice"}, {"alice"}), ic(ws, "alice@test.local", "alice") {}
  Workspace ws;
  InitContext ic;
  Bytes data = to_bytes("The quick brown fox jumps over the lazy dog.\r\n\x01\x02\x00\xff");
};

// For each kind of key (2012-256, 2001, 2012-512), with and without the signer's certificate.
TEST(OurSignatures, VerifyWithOpensslAndCerttool) {
  const Bytes data = to_bytes("The quick brown fox jumps over the lazy dog.\r\n");
  auto &pki = Pki::get();
  for (const char *user : {"alice", "bob", "big"}) {
    Workspace ws({user}, {user});
    InitContext ic(ws, std::string(user) + "@test.local", user);
    ASSERT_EQ(ic.init_result, 0);
    // Both the root and the intermediate go into the trusted file, so openssl can build the chain
    // even when the message carries no certificates.
    pki.sh("cat " + pki.pem("root") + " " + pki.pem("ica") + " >" + ws.file("ca.pem"));
    write_file(ws.file("data"), data);
    for (DWORD flags : {DWORD(0), DWORD(CCA_FLAG_EMBED_SIGNER_CERT)}) {
      SCOPED_TRACE(std::string(user) + (flags ? " with certificate" : " without certificate"));
      CCA_set_flag(ic.ctx, flags);
      write_file(ws.file("sig"), sign_with(ic.ctx, data));
      // The signer's certificate when the message lacks it.
      std::string certfile = flags ? "" : " -certfile " + pki.pem(user);
      // -binary keeps openssl from converting line endings, which would change the digested bytes.
      // The tool's exit status is the verdict, and its error output is shown only when the
      // expectation fails.
      EXPECT_EQ(pki.sh("openssl cms -verify -binary -inform DER -in " + ws.file("sig") +
                       " -content " + ws.file("data") + " -CAfile " + ws.file("ca.pem") +
                       certfile + " -out /dev/null 2>" + ws.file("err")),
                0)
          << std::string(reinterpret_cast<const char *>(read_file(ws.file("err")).data()));
      if (!flags) continue;  // certtool needs the certificate in the message
      // --verify-allow-broken lets certtool accept algorithms that it would otherwise reject as
      // too weak. The intermediate is given as the trusted certificate, so the chain ends there.
      EXPECT_EQ(pki.sh("certtool --p7-verify --verify-allow-broken --load-ca-certificate " +
                       pki.pem("ica") + " --load-data " + ws.file("data") + " --inder --infile " +
                       ws.file("sig") + " >" + ws.file("ct.out") + " 2>&1"),
                0)
          << std::string(reinterpret_cast<const char *>(read_file(ws.file("ct.out")).data()));
      // A changed byte of the content fails with both tools.
      write_file(ws.file("data2"), to_bytes("The quick brown fox jumps over the lazy cat.\r\n"));
      // The failures are tested only with the certificate embedded, so -certfile is not needed.
      // Without the successful runs just above, a nonzero status could equally come from a bad
      // command line.
      EXPECT_NE(pki.sh("openssl cms -verify -binary -inform DER -in " + ws.file("sig") +
                       " -content " + ws.file("data2") + " -CAfile " + ws.file("ca.pem") +
                       " -out /dev/null 2>/dev/null"),
                0);
      EXPECT_NE(pki.sh("certtool --p7-verify --verify-allow-broken --load-ca-certificate " +
                       pki.pem("ica") + " --load-data " + ws.file("data2") + " --inder --infile " +
                       ws.file("sig") + " >/dev/null 2>&1"),
                0);
    }
  }
}

TEST_F(SignVerify, ForeignSignaturesPassWithSignerAndTime) {
  auto &pki = Pki::get();
  write_file(ws.file("data"), data);
  // Three foreign forms: a 2012 digest with the certificate included, a GOST R 34.11-94 digest
  // without certificates, and a certtool signature. The last needs --p7-time, because a signature
  // that has no signing time is refused by the check.
  struct Case {
    const char *user;
    std::string cmd;
  } cases[] = {
      {"alice", "openssl cms -sign -binary -nosmimecap -md md_gost12_256 -signer " +
                    pki.pem("alice") + " -inkey " + pki.key("alice") + " -outform DER -in " +
                    ws.file("data") + " -out " + ws.file("sig")},
      {"bob", "openssl cms -sign -binary -nosmimecap -nocerts -md md_gost94 -signer " +
                  pki.pem("bob") + " -inkey " + pki.key("bob") + " -outform DER -in " +
                  ws.file("data") + " -out " + ws.file("sig")},
      {"alice", "certtool --p7-detached-sign --p7-time --hash streebog-256 --load-certificate " +
                    pki.pem("alice") + " --load-privkey " + pki.key("alice") + " --infile " +
                    ws.file("data") + " --outder --outfile " + ws.file("sig")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    // Taken before the tool runs, so that the signing time can be bounded from both sides. One
    // second of slack is allowed at each end because another process sets the time.
    time_t before = std::time(nullptr);
    ASSERT_EQ(pki.sh(c.cmd + " >/dev/null 2>&1"), 0);
    PCCA_CERT signer = load_cert(c.user);
    CcaCheckResult r{};
    EXPECT_EQ(check(ic.ctx, data, read_file(ws.file("sig")), signer, r), 0)
        << CCA_get_text_error(ic.ctx) << CCA_get_debug_error(ic.ctx);
    EXPECT_EQ(r.Status, CCD_CORRECT);
    ASSERT_NE(r.SignerCert, nullptr);
    BYTE *enc = nullptr;
    DWORD len = 0;
    ASSERT_EQ(CCA_get_cert(ic.ctx, r.SignerCert, &enc, &len), 0);
    // The whole encoding is compared, not just a name or serial. This must hold for bob too, whose
    // message contains no certificate, so there the signer passed to the check has to be what
    // identifies him.
    EXPECT_EQ(Bytes(enc, enc + len), cert_der(c.user));
    CCA_free(ic.ctx, enc);
    EXPECT_GE(r.SignTime, int64_t(before) - 1);
    EXPECT_LE(r.SignTime, int64_t(std::time(nullptr)) + 1);
    // The result's certificate is released separately from the one that was passed in. Both are
    // freed in every round.
    CCA_cert_free(ic.ctx, r.SignerCert);
    CCA_cert_free(ic.ctx, signer);
  }
}

TEST_F(SignVerify, BrokenOrForeignSignaturesFail) {
  Bytes sig = sign_with(ic.ctx, data);
  Bytes flipped = data;
  flipped[3] ^= 0x01;
  Bytes bad_sig = sig;
  // The digest of the data still matches the signed attributes after this change, so the
  // public-key step is what has to fail.
  bad_sig[bad_sig.size() - 5] ^= 0x40;  // inside the signature value
  auto &pki = Pki::get();
  write_file(ws.file("data"), data);
  // -noattr leaves out the signed attributes, and the signing time with them. The signature itself
  // is valid for the data.
  ASSERT_EQ(pki.sh("openssl cms -sign -binary -noattr -md md_gost12_256 -signer " +
                   pki.pem("alice") + " -inkey " + pki.key("alice") + " -outform DER -in " +
                   ws.file("data") + " -out " + ws.file("noattr") + " 2>/dev/null"),
            0);
  PCCA_CERT alice = load_cert("alice"), carol = load_cert("carol"), sig_only = load_cert("enconly");
  // Each case breaks one thing and leaves the rest good. Changed data, a changed signature, a
  // different signer and bytes that are no signature share 0x4018, while the missing signing usage
  // and the missing time have codes of their own.
  struct Case {
    const char *what;
    Bytes data, sig;
    PCCA_CERT signer;
    int code;
  } cases[] = {
      {"flipped data byte", flipped, sig, alice, 0x4018},
      {"flipped signature byte", data, bad_sig, alice, 0x4018},
      {"wrong signer", data, sig, carol, 0x4018},
      {"signer without signing usage", data, sig, sig_only, 0x4056},
      {"no signing time", data, read_file(ws.file("noattr")), alice, 0x4021},
      {"not a signature", data, data, alice, 0x4018},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CcaCheckResult r{};
    // r is fresh in every round and must come back with an error status and no certificate, so a
    // failed check leaves the caller nothing to free.
    EXPECT_EQ(check(ic.ctx, c.data, c.sig, c.signer, r), -1);
    EXPECT_EQ(CCA_get_code_error(ic.ctx), c.code) << CCA_get_text_error(ic.ctx);
    EXPECT_EQ(r.Status, CCD_CHECK_ERROR);
    EXPECT_EQ(r.SignerCert, nullptr);
  }
  CCA_cert_free(ic.ctx, alice);
  CCA_cert_free(ic.ctx, carol);
  CCA_cert_free(ic.ctx, sig_only);
}

TEST_F(SignVerify, SignerValidityIsTakenAtTheSigningTime) {
  PCCA_CERT exp = load_cert("exp");  // valid through 2020 only
  CcaCheckResult r{};
  // Signed while valid: still good after the certificate expired.
  EXPECT_EQ(check(ic.ctx, data, sign_at("exp", 1600000000, data), exp, r), 0)
      << CCA_get_text_error(ic.ctx);
  EXPECT_EQ(r.SignTime, 1600000000);
  CCA_cert_free(ic.ctx, r.SignerCert);
  // Signed after it expired: the period check fails.
  EXPECT_EQ(check(ic.ctx, data, sign_at("exp", std::time(nullptr), data), exp, r), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4053);
  CCA_cert_free(ic.ctx, exp);
}

TEST_F(SignVerify, RevokedSignerVerifiesButFailsTheCertificateCheck) {
  PCCA_CERT rev = load_cert("rev");
  CcaCheckResult r{};
  Bytes sig = sign_at("rev", std::time(nullptr), data);
  // The signature check does not look at revocation. A caller who relies on it alone would accept
  // a revoked signer and has to run the certificate check below as well.
  EXPECT_EQ(check(ic.ctx, data, sig, rev, r), 0);
  CCA_cert_free(ic.ctx, r.SignerCert);
  // The revocation shows in the chain, trust and revocation check of the signer.
  CertIssuerSerial *serial = nullptr;
  CcaBlob s{sig.data(), DWORD(sig.size())};
  FILETIME ft{};
  ASSERT_EQ(CCA_sender_signed_data(ic.ctx, &s, &serial, &ft), 0);
  PCCA_CERT found = nullptr;
  // The serial read from the signature leads to the certificate, and the lookup validates what it
  // finds. The -1 with 0x4054 is therefore the revocation being reported, not a failure to parse
  // the signature.
  EXPECT_EQ(CCA_find_cert_by_serial(ic.ctx, 0, serial, &found, CCA_ADDRESS_SMTP, nullptr), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4054) << CCA_get_text_error(ic.ctx);
  CCA_serial_free(ic.ctx, serial);
  // Released although the lookup failed; the pointer started as null, so it is defined either way.
  CCA_cert_free(ic.ctx, found);
  CCA_cert_free(ic.ctx, rev);
}

TEST_F(SignVerify, SenderAndSigningTimeReadBack) {
  // With no flags the message leaves out the signer's certificate, so the sender has to be read
  // from the issuer and serial in the signature itself.
  CCA_set_flag(ic.ctx, 0);
  time_t before = std::time(nullptr);
  Bytes sig = sign_with(ic.ctx, data);
  CcaBlob s{sig.data(), DWORD(sig.size())};
  CertIssuerSerial *serial = nullptr, *mine = nullptr;
  FILETIME ft{};
  ASSERT_EQ(CCA_sender_signed_data(ic.ctx, &s, &serial, &ft), 0) << CCA_get_text_error(ic.ctx);
  PCCA_CERT my = nullptr;
  ASSERT_EQ(CCA_get_my_cert(ic.ctx, &my, &mine), 0);
  // Starts at -1 so that a comparison that never writes its result cannot pass for equality, which
  // is 0.
  int differs = -1;
  EXPECT_EQ(CCA_compare_serial(ic.ctx, serial, mine, &differs), 0);
  EXPECT_EQ(differs, 0);
  int64_t t = FileTimeToUnixTime(&ft);
  // No slack is needed here: the signing happens in this process, and both the clock reading and
  // the stored time are in whole seconds.
  EXPECT_GE(t, int64_t(before));
  EXPECT_LE(t, int64_t(std::time(nullptr)));
  // The check reads the same second back.
  CcaCheckResult r{};
  EXPECT_EQ(check(ic.ctx, data, sig, my, r), 0);
  // Two separate calls report the time, one as a FILETIME and the other in Unix seconds, and both
  // must name the same second.
  EXPECT_EQ(r.SignTime, t);
  CCA_cert_free(ic.ctx, r.SignerCert);
  CCA_serial_free(ic.ctx, serial);
  CCA_serial_free(ic.ctx, mine);
  CCA_cert_free(ic.ctx, my);
}

TEST_F(SignVerify, SigningTimesAfter2038) {
  PCCA_CERT alice = load_cert("alice");
  // The first time lies just before the end of a signed 32-bit clock, which is on 19 January 2038,
  // and the others lie beyond it. From 2050 on, CMS also stores the signing time in another form,
  // with a four-digit year. Only reading the time back is tested, not the signer's validity then.
  for (time_t when : {time_t(2145916800) /* 2038-01-01 */, time_t(2524608000) /* 2050-01-01 */,
                      time_t(4102444800) /* 2100-01-01 */}) {
    Bytes sig = sign_at("alice", when, data);
    CcaBlob s{sig.data(), DWORD(sig.size())};
    CertIssuerSerial *serial = nullptr;
    FILETIME ft{};
    ASSERT_EQ(CCA_sender_signed_data(ic.ctx, &s, &serial, &ft), 0);
    EXPECT_EQ(FileTimeToUnixTime(&ft), int64_t(when));
    CCA_serial_free(ic.ctx, serial);
  }
  CCA_cert_free(ic.ctx, alice);
}

TEST_F(SignVerify, SignerCountAndAttachedMessages) {
  auto &pki = Pki::get();
  write_file(ws.file("data"), data);
  ASSERT_EQ(pki.sh("openssl cms -sign -binary -nosmimecap -md md_gost12_256 -signer " +
                   pki.pem("alice") + " -inkey " + pki.key("alice") + " -signer " +
                   pki.pem("carol") + " -inkey " + pki.key("carol") + " -outform DER -in " +
                   ws.file("data") + " -out " + ws.file("two") + " 2>/dev/null"),
            0);
  Bytes two = read_file(ws.file("two"));
  CcaBlob s{two.data(), DWORD(two.size())};
  CertIssuerSerial *serial = nullptr;
  FILETIME ft{};
  // With two signers there is no single sender to report, so the call fails instead of picking
  // one. The error text has to contain the count, and serial stays null.
  EXPECT_EQ(CCA_sender_signed_data(ic.ctx, &s, &serial, &ft), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4023);
  EXPECT_NE(std::string(CCA_get_text_error(ic.ctx)).find('2'), std::string::npos);
  EXPECT_EQ(serial, nullptr);

  // -nodetach puts the content inside the message, so the check below takes no separate data and
  // hands the content back.
  ASSERT_EQ(pki.sh("openssl cms -sign -nodetach -binary -nosmimecap -md md_gost12_256 -signer " +
                   pki.pem("alice") + " -inkey " + pki.key("alice") + " -outform DER -in " +
                   ws.file("data") + " -out " + ws.file("att") + " 2>/dev/null"),
            0);
  Bytes att = read_file(ws.file("att"));
  CcaBlob a{att.data(), DWORD(att.size())}, content{};
  PCCA_CERT alice = load_cert("alice");
  CcaCheckResult r{};
  ASSERT_EQ(CCA_check_mem_attach(ic.ctx, &a, &content, alice, &r), 0) << CCA_get_text_error(ic.ctx);
  // The content comes back in a buffer of its own, which the caller frees with CCA_free, apart
  // from the signer's certificate.
  EXPECT_EQ(Bytes(content.Data, content.Data + content.Length), data);
  EXPECT_EQ(r.Status, CCD_CORRECT);
  CCA_free(ic.ctx, content.Data);
  CCA_cert_free(ic.ctx, r.SignerCert);
  ASSERT_EQ(CCA_sender_signed_data_attach(ic.ctx, &a, &serial, &ft), 0);
  CCA_serial_free(ic.ctx, serial);
  att[att.size() - 3] ^= 0x20;  // inside the content
  EXPECT_EQ(CCA_check_mem_attach(ic.ctx, &a, &content, alice, &r), -1);
  EXPECT_EQ(CCA_get_code_error(ic.ctx), 0x4018);
  // The pointer still held the address freed after the first check, so null here shows that a
  // failing call clears it. Otherwise a caller could free the buffer twice.
  EXPECT_EQ(content.Data, nullptr);
  CCA_cert_free(ic.ctx, alice);
}

TEST(SignWithoutInit, NoPersonalCertificate) {
  Workspace ws({}, {});
  CryptoApiContext *ctx = nullptr;
  ASSERT_EQ(CCA_create_context(&ctx), 0);
  CCA_set_flag(ctx, CCA_FLAG_MEMORY_STORE_ONLY);
  // Initialising succeeds without a personal certificate. Its absence shows only when something
  // has to be signed.
  EXPECT_EQ(CCA_init(ctx), 0);
  Bytes data = to_bytes("x");
  CcaBlob in{data.data(), 1}, sig{};
  // With a null signer there is no certificate to fall back on. The call has to fail and leave the
  // output empty.
  EXPECT_EQ(CCA_sign_mem_sep(ctx, &in, nullptr, &sig), -1);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x4059);
  EXPECT_EQ(sig.Data, nullptr);
  CCA_close_context(ctx);
}

// With the digests of a large block computed ahead (CCA_digest_ahead), every check gives the
// answer it gives without them: good signatures of each digest (GOST R 34.11-2012 and 94),
// changed content, a changed signature, a wrong signer, a signature without attributes.
TEST_F(SignVerify, DigestsComputedAheadGiveTheSameAnswers) {
  Bytes big(100000);
  // The i >> 7 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index
  // 256 gives 2. Parts of the buffer digested in the wrong order would therefore change the
  // result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 131 + (i >> 7));
  Bytes flipped = big;
  flipped[50001] ^= 0x10;
  auto &pki = Pki::get();
  write_file(ws.file("big"), big);
  auto openssl_sign = [&](const std::string &user, const std::string &md, const char *extra,
                          const std::string &out) {
    return pki.sh("openssl cms -sign -binary -nosmimecap " + std::string(extra) + " -md " + md +
                  " -signer " + pki.pem(user) + " -inkey " + pki.key(user) + " -outform DER -in " +
                  ws.file("big") + " -out " + ws.file(out) + " >/dev/null 2>&1");
  };
  ASSERT_EQ(openssl_sign("bob", "md_gost94", "-nocerts", "sig94"), 0);
  ASSERT_EQ(openssl_sign("alice", "md_gost12_256", "-noattr", "noattr"), 0);
  Bytes sig = sign_with(ic.ctx, big);
  Bytes bad_sig = sig;
  bad_sig[bad_sig.size() - 5] ^= 0x40;
  PCCA_CERT alice = load_cert("alice"), bob = load_cert("bob"), carol = load_cert("carol");
  struct Case {
    const char *what;
    // A reference, so the large buffer is not copied for each case. It points at big or flipped,
    // which both outlive the table.
    const Bytes &data;
    Bytes sig;
    PCCA_CERT signer;
    int rc;
  } cases[] = {
      {"own signature", big, sig, alice, 0},
      {"GOST R 34.11-94 signature by openssl", big, read_file(ws.file("sig94")), bob, 0},
      {"changed content", flipped, sig, alice, -1},
      {"changed signature", big, bad_sig, alice, -1},
      {"wrong signer", big, sig, carol, -1},
      {"no signed attributes", big, read_file(ws.file("noattr")), alice, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CcaCheckResult plain{}, ahead{};
    int plain_rc = check(ic.ctx, c.data, c.sig, c.signer, plain);
    // Saved at once, because the second check on the same context replaces the code.
    int plain_code = CCA_get_code_error(ic.ctx);
    CcaBlob block{const_cast<BYTE *>(c.data.data()), DWORD(c.data.size())};
    CcaBlob signature{const_cast<BYTE *>(c.sig.data()), DWORD(c.sig.size())};
    // Takes no context, so the digests are kept outside it, and the check that follows finds them
    // on its own. The signature is passed along with the block.
    CCA_digest_ahead(&block, 1, &signature);
    int ahead_rc = check(ic.ctx, c.data, c.sig, c.signer, ahead);
    // Dropped before the next case, which may use the same buffer with another signature and must
    // run its plain check without kept values.
    CCA_forget_digests();
    EXPECT_EQ(plain_rc, c.rc) << CCA_get_text_error(ic.ctx);
    EXPECT_EQ(ahead_rc, c.rc) << CCA_get_text_error(ic.ctx);
    // The codes are compared only for failures, so nothing is assumed about what the code holds
    // after a success.
    if (c.rc != 0) {
      EXPECT_EQ(CCA_get_code_error(ic.ctx), plain_code);
    }
    EXPECT_EQ(ahead.Status, plain.Status);
    EXPECT_EQ(ahead.SignTime, plain.SignTime);
    CCA_cert_free(ic.ctx, plain.SignerCert);
    CCA_cert_free(ic.ctx, ahead.SignerCert);
  }
  // The kept values are what the check takes: content changed behind them is not seen until
  // they are dropped.
  Bytes changing = big;
  CcaBlob block{changing.data(), DWORD(changing.size())};
  CcaBlob signature{sig.data(), DWORD(sig.size())};
  CCA_digest_ahead(&block, 1, &signature);
  changing[7] ^= 0x01;
  CcaCheckResult r{};
  // Passes although a byte was changed, because the digest taken earlier is used. Callers must
  // therefore call CCA_forget_digests before they alter or reuse the memory.
  EXPECT_EQ(check(ic.ctx, changing, sig, alice, r), 0);
  CCA_cert_free(ic.ctx, r.SignerCert);
  CCA_forget_digests();
  // The same call with the same arguments now digests the changed bytes and fails, which shows
  // that the pass above came from the kept values.
  EXPECT_EQ(check(ic.ctx, changing, sig, alice, r), -1);
  CCA_cert_free(ic.ctx, alice);
  CCA_cert_free(ic.ctx, bob);
  CCA_cert_free(ic.ctx, carol);
}

}  // namespace
}  // namespace crypto_test
