// GOST 28147-89 content decryption of our own against the engine's cipher, and envelopes of
// every parameter set opened through the own path.
#include "capi/gost89_decrypt.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>

#include "capi/certificate.h"
#include "capi/envelope_fields.h"
#include "capi/envelope_open.h"
#include "capi/gost_engine.h"
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

using zv::capi::gost89_cfb_decrypt;
using zv::capi::gost89_cfb_decrypt_engine;

// The nid selects the cipher and the expected object identifier, while the name is spliced into
// the engine's configuration. Both fields of a row must therefore mean the same set, or the
// identifier check in the envelope test fails.
struct ParamSet {
  int nid;
  const char *name;  // as the engine's CRYPT_PARAMS names it
};
const ParamSet kSets[] = {
    {NID_id_Gost28147_89_TestParamSet, "id-Gost28147-89-TestParamSet"},
    {NID_id_Gost28147_89_CryptoPro_A_ParamSet, "id-Gost28147-89-CryptoPro-A-ParamSet"},
    {NID_id_Gost28147_89_CryptoPro_B_ParamSet, "id-Gost28147-89-CryptoPro-B-ParamSet"},
    {NID_id_Gost28147_89_CryptoPro_C_ParamSet, "id-Gost28147-89-CryptoPro-C-ParamSet"},
    {NID_id_Gost28147_89_CryptoPro_D_ParamSet, "id-Gost28147-89-CryptoPro-D-ParamSet"},
    {NID_id_tc26_gost_28147_param_Z, "id-tc26-gost-28147-param-Z"},
};

// For n = 0 the generator is not called and an empty vector comes back, which supplies the
// zero-length case. A generator failure is recorded as a test failure, but the buffer is still
// returned.
Bytes random_bytes(size_t n) {
  Bytes b(n);
  if (n) {
    EXPECT_EQ(RAND_bytes(b.data(), int(n)), 1);
  }
  return b;
}

// Lengths around a block and around the key change every 1 KB, and several key changes.
TEST(Gost89Decrypt, OwnCfbAgreesWithTheEngineOnEveryParameterSet) {
  ASSERT_TRUE(zv::capi::gost_engine_ready());
  // With 8-byte blocks, 7, 8 and 9 surround the first block. 1031 and 1032 are 1024 + 7 and 1024 +
  // 8, a partial and a whole block right after the first key change. 4099 bytes cross four changes
  // and leave a tail of 3, and 70000 bytes cross 68 and leave 368.
  const size_t lengths[] = {0, 1, 7, 8, 9, 1023, 1024, 1025, 1031, 1032, 4096 + 3, 70000};
  for (const auto &set : kSets) {
    ASSERT_TRUE(zv::capi::gost89_own_param_set(set.nid)) << set.name;
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(n) + " bytes");
      // CFB has neither padding nor a tag, so random bytes serve as ciphertext and just the
      // agreement of the two results matters.
      Bytes key = random_bytes(32), iv = random_bytes(8), in = random_bytes(n);
      Bytes engine(n), ours(n);
      ASSERT_TRUE(
          gost89_cfb_decrypt_engine(set.nid, key.data(), iv.data(), in.data(), engine.data(), n));
      ASSERT_TRUE(gost89_cfb_decrypt(set.nid, key.data(), iv.data(), in.data(), ours.data(), n));
      EXPECT_EQ(ours, engine);
      // In place gives the same.
      Bytes inplace = in;
      // In CFB a ciphertext block feeds the next one. Code that overwrote it before saving it
      // would go wrong from the second block on, so lengths above 8 are the ones that test this.
      gost89_cfb_decrypt(set.nid, key.data(), iv.data(), inplace.data(), inplace.data(), n);
      EXPECT_EQ(inplace, engine);
    }
  }
}

TEST(Gost89Decrypt, UnknownParameterSetIsRefused) {
  Bytes key = random_bytes(32), iv = random_bytes(8), in = random_bytes(16), out(16);
  // The nid is a real one, but it belongs to a hash parameter set, so a lookup has to refuse it
  // and not merely reject numbers out of range.
  EXPECT_FALSE(zv::capi::gost89_own_param_set(NID_id_GostR3411_94_CryptoProParamSet));
  EXPECT_FALSE(gost89_cfb_decrypt(NID_id_GostR3411_94_CryptoProParamSet, key.data(), iv.data(),
                                  in.data(), out.data(), 16));
}

// Envelopes that openssl cms made with each parameter set (the engine's CRYPT_PARAMS) for
// three recipients open through the own path and through the module's decryption call.
TEST(Gost89Decrypt, EnvelopesOfEveryParameterSetOpenThroughTheOwnPath) {
  Workspace ws({"alice", "bob", "big"}, {"alice", "bob", "big"});
  InitContext ic(ws, "alice@test.local", "alice");
  auto &pki = Pki::get();
  Bytes data = random_bytes(5000);
  write_file(ws.file("data"), data);
  Bytes conf = read_file(pki.dir() + "/gost.cnf");
  std::string conf_text(conf.begin(), conf.end());
  const std::string param_line = "id-Gost28147-89-CryptoPro-A-ParamSet";
  // Without this name in the text, find would give npos and the replace below would throw.
  ASSERT_NE(conf_text.find(param_line), std::string::npos);
  for (const auto &set : kSets) {
    SCOPED_TRACE(set.name);
    // Each round starts from the unmodified text, because once the name is replaced it can't be
    // found for the next set.
    std::string text = conf_text;
    text.replace(text.find(param_line), param_line.size(), set.name);
    write_file(ws.file("gost.cnf"), to_bytes(text));
    // The variable is set in front of the command, so the patched configuration applies to that
    // openssl process and not to the test itself.
    ASSERT_EQ(pki.sh("OPENSSL_CONF=" + ws.file("gost.cnf") +
                     " openssl cms -encrypt -binary -gost89 -outform DER -in " + ws.file("data") +
                     " -out " + ws.file("env") + " " + pki.pem("bob") + " " + pki.pem("alice") +
                     " " + pki.pem("big") + " 2>/dev/null"),
              0);
    Bytes env = read_file(ws.file("env"));
    // The envelope names the set.
    zv::capi::EnvelopeFields fields;
    ASSERT_TRUE(zv::capi::read_envelope_fields(env.data(), env.size(), fields));
    EXPECT_EQ(fields.encrypted_keys.size(), 3u);
    uint8_t iv[8];
    zv::capi::DerSpan oid;
    ASSERT_TRUE(zv::capi::read_gost89_params(fields.cipher_params, iv, oid));
    // OBJ_get0_data gives the content bytes without tag and length, so the span read from the
    // envelope must hold just those too. The object of a built-in nid is static and is not freed.
    const ASN1_OBJECT *want = OBJ_nid2obj(set.nid);
    EXPECT_EQ(Bytes(oid.data, oid.data + oid.size),
              Bytes(OBJ_get0_data(want), OBJ_get0_data(want) + OBJ_length(want)));
    // The envelope holds the content key once per recipient, so each user must be matched to the
    // right entry among the three.
    for (const char *user : {"alice", "bob", "big"}) {
      SCOPED_TRACE(user);
      Bytes der = cert_der(user);
      auto cert = zv::capi::Certificate::decode(der.data(), der.size());
      FILE *f = std::fopen(pki.key(user).c_str(), "r");
      ASSERT_NE(f, nullptr);
      EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
      std::fclose(f);
      ASSERT_NE(key, nullptr);
      // d2i moves the pointer it is given, so it gets a copy, and the start of the envelope is
      // still at hand for the call below.
      const unsigned char *p = env.data();
      CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, long(env.size()));
      ASSERT_NE(cms, nullptr);
      Bytes out;
      // The callback replaces what it stored before, so the comparison with data holds when the
      // last delivery carries the whole 5000 bytes.
      auto result = zv::capi::open_envelope_own(cms, env.data(), env.size(), cert, key,
                                                [&](const uint8_t *d, size_t n) {
                                                  out.assign(d, d + n);
                                                  return true;
                                                });
      CMS_ContentInfo_free(cms);
      EVP_PKEY_free(key);
      EXPECT_EQ(result, zv::capi::OwnOpen::kOpened);
      EXPECT_EQ(out, data);
    }
    // Through the module: the content comes back whole.
    PCCA_CERT own = load_cert("alice");
    // The content buffer is filled in by the module and goes back through CCA_free once it has
    // been compared.
    CcaBlob in{env.data(), DWORD(env.size())}, content{};
    EXPECT_EQ(CCA_decrypt_mem(ic.ctx, &in, own, nullptr, &content), 0)
        << CCA_get_text_error(ic.ctx);
    EXPECT_EQ(Bytes(content.Data, content.Data + content.Length), data);
    CCA_free(ic.ctx, content.Data);
    CCA_cert_free(ic.ctx, own);
  }
}

}  // namespace
}  // namespace crypto_test
