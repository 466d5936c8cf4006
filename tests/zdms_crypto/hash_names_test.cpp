// Hash and random bytes, the names handed out for a certificate, the display calls through
// the viewer callback and the refusing CCA_struct_cert.
#include <openssl/evp.h>

#include <cstring>

#include "capi/gost94_cryptopro.h"
#include "capi/gost_engine.h"
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

// The module allocates the output, so it is turned into text before CCA_free. An empty vector may
// give a null data pointer with length 0, and the call must still succeed and return 32 bytes.
std::string hash_hex(CryptoApiContext *ctx, const Bytes &data) {
  CcaBlob in{const_cast<BYTE *>(data.data()), DWORD(data.size())}, out{};
  EXPECT_EQ(CCA_hash_mem(ctx, &in, &out), 0);
  EXPECT_EQ(out.Length, 32u);
  std::string h = hex(out.Data, out.Length);
  CCA_free(ctx, out.Data);
  return h;
}

// Closing in the destructor also covers a test left early by ASSERT. The null initialiser of ctx
// runs before the constructor body, so it doesn't overwrite the created context.
struct Ctx {
  Ctx() { CCA_create_context(&ctx); }
  ~Ctx() { CCA_close_context(ctx); }
  CryptoApiContext *ctx = nullptr;
};

TEST(Hash, KnownValuesWithCryptoProParameters) {
  Ctx c;
  // The standard's values (CryptoPro parameter set); the empty block is hashed as such.
  EXPECT_EQ(hash_hex(c.ctx, {}),
            "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
  EXPECT_EQ(hash_hex(c.ctx, to_bytes("abc")),
            "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
  EXPECT_EQ(hash_hex(c.ctx, to_bytes("message digest")),
            "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0");
}

TEST(Hash, OwnDigestAgreesWithTheEngine) {
  // The lookup by name below finds the digest once the engine is loaded, so this comes first.
  ASSERT_TRUE(zv::capi::ensure_gost_engine());
  const EVP_MD *md = EVP_get_digestbyname("md_gost94");
  ASSERT_NE(md, nullptr);
  Bytes data(70000);
  // The product alone repeats every 256 bytes, that is every 8 blocks of 32. The shifted term
  // changes the pattern every 512 bytes: offset 0 gives 11 and offset 512 gives 12.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11 + (i >> 9));
  // Sizes up to many blocks, so that the sum's carries across its 64-bit words take part.
  for (size_t n : {1u, 31u, 32u, 33u, 64u, 100u, 200u, 4101u, 70000u}) {
    // 31, 32 and 33 surround one 32-byte block. 4101 is 128 blocks and 5 bytes, and 70000 is 2187
    // blocks and 16 bytes, so long inputs also end in a partial block.
    uint8_t ours[32], engine[32];
    unsigned len = 0;
    zv::capi::gost94_cryptopro_digest(data.data(), n, ours);
    ASSERT_EQ(EVP_Digest(data.data(), n, engine, &len, md, nullptr), 1);
    EXPECT_EQ(hex(ours, 32), hex(engine, 32)) << n;
  }
}

TEST(Random, FillsTheBuffer) {
  Ctx c;
  uint8_t a[64] = {}, b[64] = {};
  EXPECT_EQ(CCA_get_random(c.ctx, sizeof a, a), 0);
  EXPECT_EQ(CCA_get_random(c.ctx, sizeof b, b), 0);
  // Both buffers start as zeros, so calls that report success without writing would leave them
  // equal and fail here.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // A request for no bytes succeeds even with a null buffer.
  EXPECT_EQ(CCA_get_random(c.ctx, 0, nullptr), 0);
}

TEST(Names, SubjectAndCommonName) {
  Pki::get();
  Ctx c;
  PCCA_CERT alice = load_cert("alice"), nocn = load_cert("nocn");
  char *name = nullptr;
  // The string belongs to the caller after success and is freed before the same pointer is handed
  // to the next call.
  ASSERT_EQ(CCA_get_name_cert(c.ctx, alice, &name), 0);
  EXPECT_STREQ(name, "O=Test PKI, CN=Alice");
  CCA_free(c.ctx, name);
  int found = 0;
  ASSERT_EQ(CCA_get_auten_name(c.ctx, alice, &name, &found), 0);
  EXPECT_STREQ(name, "Alice");
  EXPECT_EQ(found, 1);
  CCA_free(c.ctx, name);
  EXPECT_EQ(CCA_get_auten_name(c.ctx, nocn, &name, &found), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4032);
  // The pointer still held the freed string from the previous call, so null here shows that a
  // refused call clears its output.
  EXPECT_EQ(name, nullptr);
  CCA_cert_free(c.ctx, alice);
  CCA_cert_free(c.ctx, nocn);
}

struct Shown {
  int calls = 0;
  int kind = -1;
  Bytes bytes;
  int answer = 0;
};

// The encoding is copied, so the test can compare it after the call without relying on how long
// the module keeps its buffer. The return value is the test's chosen answer, where 0 means the
// object was shown.
int record_view(int kind, const BYTE *encoded, DWORD length, void *user) {
  auto *s = static_cast<Shown *>(user);
  ++s->calls;
  s->kind = kind;
  s->bytes.assign(encoded, encoded + length);
  return s->answer;
}

TEST(Display, WithoutViewerNothingIsShownAndTheCallFails) {
  Pki::get();
  Ctx c;
  // The viewer is registered without a context, so one left by another test would still be in
  // force here.
  CCA_set_cert_viewer(nullptr, nullptr);
  PCCA_CERT alice = load_cert("alice");
  EXPECT_EQ(CCA_view_cert(c.ctx, alice), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4033);
  auto crl = read_file(Pki::get().path("ica.crl"));
  EXPECT_EQ(CCA_show_crl(c.ctx, crl.data(), DWORD(crl.size())), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x404B);
  CCA_cert_free(c.ctx, alice);
}

TEST(Display, ViewerGetsTheEncodedObject) {
  Pki::get();
  Ctx c;
  Shown shown;
  // The module now holds a pointer to a local variable, so the viewer must be removed before this
  // test returns.
  CCA_set_cert_viewer(record_view, &shown);
  PCCA_CERT alice = load_cert("alice");
  EXPECT_EQ(CCA_view_cert(c.ctx, alice), 0);
  EXPECT_EQ(shown.kind, CCA_VIEW_CERT);
  EXPECT_EQ(shown.bytes, cert_der("alice"));
  auto pem = read_file(Pki::get().pem("bob"));
  EXPECT_EQ(CCA_show_cert(c.ctx, pem.data(), DWORD(pem.size())), 0);
  // The input was PEM, but the viewer receives the DER encoding.
  EXPECT_EQ(shown.bytes, cert_der("bob"));
  auto crl = read_file(Pki::get().path("ica.crl"));
  EXPECT_EQ(CCA_show_crl(c.ctx, crl.data(), DWORD(crl.size())), 0);
  EXPECT_EQ(shown.kind, CCA_VIEW_CRL);
  EXPECT_EQ(shown.calls, 3);
  // Undecodable input never reaches the viewer.
  EXPECT_EQ(CCA_show_cert(c.ctx, crl.data(), 10), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4038);
  EXPECT_EQ(CCA_show_crl(c.ctx, pem.data(), 10), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x404A);
  shown.answer = 1;  // the viewer could not show it
  EXPECT_EQ(CCA_view_cert(c.ctx, alice), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4033);
  // Three successful calls and the one the viewer refused make 4; the two undecodable inputs added
  // nothing.
  EXPECT_EQ(shown.calls, 4);
  CCA_set_cert_viewer(nullptr, nullptr);
  CCA_cert_free(c.ctx, alice);
}

TEST(Names, StructCertAlwaysRefuses) {
  Ctx c;
  // The second pass shows that the refusal and its error text don't depend on this being the first
  // call on the context.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(CCA_struct_cert(c.ctx, 1, 2, 3), -1);
    EXPECT_EQ(CCA_get_code_error(c.ctx), 0x404C);
    EXPECT_NE(std::string(CCA_get_text_error(c.ctx)).find("CCA_struct_cert"), std::string::npos);
  }
}

}  // namespace
}  // namespace crypto_test
