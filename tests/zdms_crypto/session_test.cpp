// Session keys and the session and file encryption formats with the real GOST engine: round
// trips, export and import (also across contexts and under another key-export secret), the
// combined key, the file key, and blocks whose bytes or length fields were changed.
#include <cstdlib>
#include <cstring>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

// Reads four bytes as a little-endian number, so 08 00 00 00 gives 8. The caller must make sure
// that at + 4 does not pass the end, since the indexing is unchecked. Each byte is widened before
// its shift, because a top byte of 0x80 or more shifted as int would not fit.
uint32_t get_u32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The inverse of get_u32. It overwrites four existing bytes and never grows the buffer, which lets
// a test forge a length field while every other byte keeps its offset.
void put_u32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

Bytes u32_bytes(uint32_t v) {
  Bytes b(4);
  put_u32(b, 0, v);
  return b;
}

// Joins the parts in the order given. Tests use it to rebuild a block from slices of a good one
// with a single field replaced.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A key handle freed with its context's CCA_session_free.
struct Key {
  // Has to be set before the handle is filled in, because the destructor frees with it. The
  // helpers do this first; a test that calls the API directly sets it by hand.
  CryptoApiContext *ctx = nullptr;
  CCA_HKEY h = 0;
  // Runs for a handle of 0 too, as after a refused import, and freeing 0 succeeds. A copied Key
  // would free the same handle twice, so the helpers take it by reference. A Key must also go out
  // of scope before its context does.
  ~Key() { CCA_session_free(ctx, h); }
};

// ZOLTAVEN_KEY_EXPORT_SECRET pointing at a file with the given text while it lives.
struct SecretSetting {
  // The variable belongs to the whole process, so it affects every context while this object
  // lives. The tests set it after their context is initialised and still expect it to take effect.
  SecretSetting(Workspace &ws, const std::string &text) {
    std::string path = ws.file("export-secret");
    write_file(path, to_bytes(text), 0600);
    setenv("ZOLTAVEN_KEY_EXPORT_SECRET", path.c_str(), 1);
  }
  // Unsets the variable instead of restoring an earlier value, which suffices because the fixture
  // starts with it unset.
  ~SecretSetting() { unsetenv("ZOLTAVEN_KEY_EXPORT_SECRET"); }
};

// Gives each test a fresh workspace and a context for alice. The helpers wrap the C calls so that
// every buffer handed out is copied and freed at once, and a test deals only with Bytes and Key.
// Where a helper takes an optional context, null means the fixture's own.
class Session : public ::testing::Test {
 protected:
  Session() : ws({"alice", "bob"}, {"alice", "bob"}), ic(ws, "alice@test.local", "alice") {
    unsetenv("ZOLTAVEN_KEY_EXPORT_SECRET");
  }

  CryptoApiContext *ctx() { return ic.ctx; }

  // ASSERT leaves only this function, not the calling test. The context is stored before the key
  // is created, so the destructor has the right one even if creation fails.
  void new_key(Key &k, CryptoApiContext *c = nullptr) {
    k.ctx = c ? c : ctx();
    ASSERT_EQ(CCA_create_session(k.ctx, &k.h), 0) << CCA_get_text_error(k.ctx);
    ASSERT_NE(k.h, 0u);
  }

  // Runs one of the block exports on a copy of in held in an allocation of its exact size.
  template <typename Fn>
  int run(Fn fn, CryptoApiContext *c, const Bytes &in, CCA_HKEY key, Bytes &out) {
    // The exact size lets a memory checker notice a read even one byte past the input, which spare
    // vector capacity could hide. Empty input still gets one byte, so the pointer passed is a real
    // one with a length of 0.
    BYTE *exact = static_cast<BYTE *>(std::malloc(in.size() ? in.size() : 1));
    if (!in.empty()) std::memcpy(exact, in.data(), in.size());
    // The output starts as a bogus pointer and a length of 77, so the checks below prove that a
    // failing call clears both fields and does not merely leave them untouched.
    CcaBlob i{exact, DWORD(in.size())}, o{reinterpret_cast<BYTE *>(1), 77};
    int rc = fn(c, &i, key, o);
    std::free(exact);
    // The input copy is already freed here, so the result has to stand on memory of its own. After
    // a failure the cleared fields make this an empty range and out ends up empty.
    out.assign(o.Data, o.Data + o.Length);
    if (rc != 0) {
      EXPECT_EQ(o.Data, nullptr);
      EXPECT_EQ(o.Length, 0u);
    }
    CCA_free(c, o.Data);
    return rc;
  }
  int enc_session(const Bytes &in, CCA_HKEY key, Bytes &out, CryptoApiContext *c = nullptr) {
    return run([](CryptoApiContext *x, CcaBlob *i, CCA_HKEY k,
                  CcaBlob &o) { return CCA_encrypt_session(x, i, k, nullptr, &o); },
               c ? c : ctx(), in, key, out);
  }
  int dec_session(const Bytes &in, CCA_HKEY key, Bytes &out, CryptoApiContext *c = nullptr) {
    return run([](CryptoApiContext *x, CcaBlob *i, CCA_HKEY k,
                  CcaBlob &o) { return CCA_decrypt_session(x, i, k, nullptr, &o); },
               c ? c : ctx(), in, key, out);
  }
  int enc_file(const Bytes &in, CCA_HKEY key, Bytes &out) {
    return run([](CryptoApiContext *x, CcaBlob *i, CCA_HKEY k,
                  CcaBlob &o) { return CCA_encrypt_file(x, i, k, &o); },
               ctx(), in, key, out);
  }
  int dec_file(const Bytes &in, CCA_HKEY key, Bytes &out) {
    return run([](CryptoApiContext *x, CcaBlob *i, CCA_HKEY k,
                  CcaBlob &o) { return CCA_decrypt_file(x, i, k, &o); },
               ctx(), in, key, out);
  }

  Bytes export_key(CCA_HKEY key, CryptoApiContext *c = nullptr) {
    c = c ? c : ctx();
    BYTE *buf = nullptr;
    DWORD len = 0;
    // EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(CCA_get_session(c, key, &buf, &len), 0) << CCA_get_text_error(c);
    Bytes out(buf, buf + len);
    CCA_free(c, buf);
    return out;
  }
  // Expects a Key that holds no handle yet, since an earlier one would be overwritten without
  // being freed. As in run, the buffer is copied into an allocation of its exact size so that
  // lying length fields are met with no slack behind them.
  int import_key(const Bytes &buffer, Key &k, CryptoApiContext *c = nullptr) {
    k.ctx = c ? c : ctx();
    BYTE *exact = static_cast<BYTE *>(std::malloc(buffer.size() ? buffer.size() : 1));
    if (!buffer.empty()) std::memcpy(exact, buffer.data(), buffer.size());
    int rc = CCA_put_session(k.ctx, exact, DWORD(buffer.size()), &k.h);
    std::free(exact);
    if (rc != 0) {
      EXPECT_EQ(k.h, 0u);
    }
    return rc;
  }

  Workspace ws;
  InitContext ic;
  // The length 9 is given because the literal begins with a zero byte, which would otherwise end
  // the string at once. The total of 5009 bytes is not a multiple of 8, so the last piece of the
  // text is a partial one.
  Bytes data = to_bytes(std::string(5000, 'q') + std::string("\x00\x01\xfe\xff tail", 9));
};

TEST_F(Session, BlocksRoundTripAndCarryTheirLayout) {
  Key k;
  new_key(k);
  // Sizes below, at and beyond 8 bytes. No padding is expected: a text of 7 bytes gives a block of
  // 27, with the IV at 7, L at 15, the imitation at 19 and M at 23.
  for (size_t size : {size_t(1), size_t(7), size_t(8), size_t(1025), data.size()}) {
    SCOPED_TRACE(size);
    Bytes plain(data.begin(), data.begin() + size), block, back;
    ASSERT_EQ(enc_session(plain, k.h, block), 0) << CCA_get_text_error(ctx());
    // ciphertext | IV (8) | L | imitation (4) | M
    ASSERT_EQ(block.size(), size + 8 + 4 + 4 + 4);
    EXPECT_EQ(get_u32(block, block.size() - 4), 4u);
    EXPECT_EQ(get_u32(block, size + 8), 8u);
    // A byte or two of ciphertext equals its plaintext by chance (1 in 256 for one byte).
    if (size >= 8) {
      EXPECT_NE(Bytes(block.begin(), block.begin() + size), plain);
    }
    ASSERT_EQ(dec_session(block, k.h, back), 0) << CCA_get_text_error(ctx());
    EXPECT_EQ(back, plain);
  }
  // Each block gets its own IV: the same plaintext twice gives two different blocks.
  Bytes a, b, back;
  ASSERT_EQ(enc_session(data, k.h, a), 0);
  ASSERT_EQ(enc_session(data, k.h, b), 0);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  ASSERT_EQ(dec_session(b, k.h, back), 0);
  EXPECT_EQ(back, data);
}

TEST_F(Session, ExportedKeyImportsHereAndInAnotherContext) {
  Key k;
  new_key(k);
  Bytes buffer = export_key(k.h);
  // L | IV | wrapped key (48 bytes)
  ASSERT_EQ(buffer.size(), 4u + 8 + 48);
  EXPECT_EQ(get_u32(buffer, 0), 8u);

  // Declared before the imported keys, which live inside the loop, so each of them is freed while
  // this context still exists.
  InitContext other(ws, "bob@test.local", "bob");
  Bytes block;
  ASSERT_EQ(enc_session(data, k.h, block), 0);
  for (CryptoApiContext *c : {ctx(), other.ctx}) {
    Key imported;
    ASSERT_EQ(import_key(buffer, imported, c), 0) << CCA_get_text_error(c);
    Bytes back;
    ASSERT_EQ(dec_session(block, imported.h, back, c), 0) << CCA_get_text_error(c);
    EXPECT_EQ(back, data);
    // The imported key has the exported key's IV.
    Bytes again = export_key(imported.h, c);
    // The first 12 bytes are L and the IV. The wrapped key after them is left out of the
    // comparison.
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 12), Bytes(buffer.begin(), buffer.begin() + 12));
  }
  // Another key does not open the block.
  Key stranger;
  new_key(stranger);
  Bytes back;
  // A wrong key gives the same code as a changed block: the layout is fine, and it is the
  // imitation check that fails.
  EXPECT_EQ(dec_session(block, stranger.h, back), -1);
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x4043);
}

TEST_F(Session, KeyExportSecretIsASettingThatExportAndImportShare) {
  Key k;
  new_key(k);
  Bytes block;
  ASSERT_EQ(enc_session(data, k.h, block), 0);
  Bytes under_default = export_key(k.h);
  const std::string other_secret(64, 'a');
  Bytes under_other;
  {
    // The 64 characters are spread over two lines, so a setting that contains line breaks has to
    // be accepted.
    SecretSetting s(ws, other_secret.substr(0, 32) + "\n" + other_secret.substr(32) + "\n");
    under_other = export_key(k.h);
    Key back;
    ASSERT_EQ(import_key(under_other, back), 0) << CCA_get_text_error(ctx());
    Bytes plain;
    ASSERT_EQ(dec_session(block, back.h, plain), 0);
    EXPECT_EQ(plain, data);
    Key wrong;
    // A buffer wrapped under one secret and opened under another splits correctly but fails at the
    // wrapped key, with the same code as a damaged one. The reverse direction follows once the
    // setting is gone.
    EXPECT_EQ(import_key(under_default, wrong), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x403D);
  }
  Key wrong;
  EXPECT_EQ(import_key(under_other, wrong), -1);
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x403D);
  // A setting that cannot be used is an error, never the default.
  for (const char *text : {"0123", "zz", ""}) {
    SCOPED_TRACE(text);
    SecretSetting s(ws, text);
    // A bogus start value again, so the null check below shows that the failing export cleared the
    // pointer.
    BYTE *buf = reinterpret_cast<BYTE *>(1);
    DWORD len = 5;
    EXPECT_EQ(CCA_get_session(ctx(), k.h, &buf, &len), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x404F);
    Key none;
    // This buffer would import under the default secret, so a silent fallback to the default would
    // make the call succeed and fail the test.
    EXPECT_EQ(import_key(under_default, none), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x404F);
  }
}

TEST_F(Session, KeyBuffersWithLyingLengthsAreRefused) {
  Key k;
  new_key(k);
  const Bytes good = export_key(k.h);
  struct Case {
    const char *name;
    Bytes buffer;
    uint32_t code;
  };
  Bytes l300 = good;
  put_u32(l300, 0, 300);
  // The buffer grows to 400 bytes so that 4 + 300 fits inside it. What is left to refuse it is the
  // upper limit on L, which the layout tests place at 256.
  l300.resize(400, 0);
  Bytes l_all = good;
  // L becomes 56 in a buffer of 60 bytes, which leaves nothing for the wrapped key.
  put_u32(l_all, 0, uint32_t(good.size() - 4));
  Bytes l_huge = good;
  put_u32(l_huge, 0, 0xFFFFFFFFu);
  Bytes l_wraps = good;
  // In 32 bits 0xFFFFFFFD + 4 wraps to 1, so a bounds check made on that sum would let the buffer
  // through.
  put_u32(l_wraps, 0, 0xFFFFFFFDu);
  Bytes l_short = good;
  // With L of 4 the split still works, but the wrapped key becomes 52 bytes and starts with half
  // of the IV. L of 12 errs the other way and leaves 44 bytes.
  put_u32(l_short, 0, 4);
  Bytes l_long = good;
  put_u32(l_long, 0, 12);
  Bytes blob_changed = good;
  blob_changed[4 + 8 + 20] ^= 1;
  Bytes mac_changed = good;
  mac_changed.back() ^= 0x80;
  Bytes extra = good;
  extra.push_back(0);
  // Two codes separate two stages. 0x403F means the buffer could not be split at all; 0x403D means
  // it was split but the wrapped key did not open. An edit that moves a case from one stage to the
  // other changes its code.
  const Case cases[] = {
      {"empty", {}, 0x403F},
      {"three bytes", Bytes(good.begin(), good.begin() + 3), 0x403F},
      {"L only", Bytes(good.begin(), good.begin() + 4), 0x403F},
      {"L and IV only", Bytes(good.begin(), good.begin() + 12), 0x403F},
      {"L of 300", l300, 0x403F},
      {"L of the whole rest", l_all, 0x403F},
      {"L of 0xFFFFFFFF", l_huge, 0x403F},
      {"L + 4 overflows", l_wraps, 0x403F},
      {"L too small", l_short, 0x403D},
      {"L too big", l_long, 0x403D},
      {"a wrapped-key byte changed", blob_changed, 0x403D},
      {"the key MAC changed", mac_changed, 0x403D},
      {"a byte too many", extra, 0x403D},
      {"a byte too few", Bytes(good.begin(), good.end() - 1), 0x403D},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Key out;
    EXPECT_EQ(import_key(c.buffer, out), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), int(c.code)) << CCA_get_debug_error(ctx());
  }
}

TEST_F(Session, ChangedSessionBlocksFailTheirCheck) {
  Key k;
  new_key(k);
  Bytes block;
  ASSERT_EQ(enc_session(data, k.h, block), 0);
  // With c as the ciphertext length, the IV is at c to c + 7, L at c + 8, the imitation at c + 12
  // to c + 15 and M at c + 16. The offsets flipped below leave out L and M, since changing those
  // alters the split itself.
  const size_t c = data.size();
  // Any ciphertext byte, any IV byte, any imitation byte.
  for (size_t at : {size_t(0), size_t(7), size_t(8), c / 2, c - 1, c, c + 7, c + 12, c + 15}) {
    SCOPED_TRACE(at);
    Bytes changed = block, back;
    changed[at] ^= 0x01;
    EXPECT_EQ(dec_session(changed, k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x4043);
  }
  // The stored imitation value is compared over its whole length: a value with a correct
  // prefix and another length is a mismatch.
  const Bytes body(block.begin(), block.begin() + c + 12);
  const Bytes imit(block.begin() + c + 12, block.begin() + c + 16);
  // M is kept equal to the number of bytes stored, here 8, so the split succeeds and the
  // comparison of the values is what has to refuse the block. The value of 2 bytes and the empty
  // one work the same way.
  const Bytes longer = cat({body, imit, Bytes(4, 0), u32_bytes(8)});
  const Bytes shorter = cat({body, Bytes(imit.begin(), imit.begin() + 2), u32_bytes(2)});
  const Bytes none = cat({body, u32_bytes(0)});
  for (const Bytes *b : {&longer, &shorter, &none}) {
    Bytes back;
    EXPECT_EQ(dec_session(*b, k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x4043);
  }
  Bytes back;
  // The control case: the same slices joined unchanged must open, which shows that the refusals
  // above come from the altered value and not from wrong slicing.
  ASSERT_EQ(dec_session(cat({body, imit, u32_bytes(4)}), k.h, back), 0);
}

TEST_F(Session, ShortAndLyingSessionBlocksAreRefusedWithoutReadingPastThem) {
  Key k;
  new_key(k);
  Bytes block;
  ASSERT_EQ(enc_session(to_bytes("some plain text"), k.h, block), 0);
  // Every shorter prefix: a structure error, or a block whose fields no longer fit together.
  for (size_t n = 0; n < block.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(block.begin(), block.begin() + n), back;
    EXPECT_EQ(dec_session(cut, k.h, back), -1);
    int code = CCA_get_code_error(ctx());
    // A cut block ends in whatever bytes happen to be there, and they are read as M and then L.
    // The stage that refuses it therefore varies with the random IV and key, and three codes are
    // accepted.
    EXPECT_TRUE(code == 0x4044 || code == 0x4043 || code == 0x403B) << std::hex << code;
  }
  // Tails of the block, up to all 20 bytes that follow the ciphertext. The longest has every field
  // intact but an empty ciphertext, which is refused as well.
  for (size_t n : {size_t(0), size_t(3), size_t(4), size_t(11), size_t(19), size_t(20)}) {
    Bytes back;
    EXPECT_EQ(dec_session(Bytes(block.end() - n, block.end()), k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x4044) << n;
  }
  // The M and L fields lying one way or the other.
  const size_t m_at = block.size() - 4, l_at = block.size() - 12;
  const uint32_t size = uint32_t(block.size());
  struct Case {
    size_t at;
    uint32_t value;
    uint32_t code;
  };
  // A wrong M also moves the place where L is read. With M of 5, L is taken one byte early, as the
  // last IV byte followed by 08 00 00, which is at least 2048 and above the limit. L of 7, 9 or 0
  // still fits the block, so it passes the split and is refused later with 0x403B.
  const Case cases[] = {
      {m_at, 257, 0x4044},        {m_at, 0xFFFFFFFF, 0x4044}, {m_at, size, 0x4044},
      {m_at, size - 4, 0x4044},   {m_at, size - 8, 0x4044},   {m_at, 3, 0x4044},
      {m_at, 5, 0x4044},          {m_at, 256, 0x4044},        {l_at, 257, 0x4044},
      {l_at, 0xFFFFFFFF, 0x4044}, {l_at, size, 0x4044},       {l_at, size - 12, 0x4044},
      {l_at, 0xFFFFFFF4, 0x4044}, {l_at, 7, 0x403B},          {l_at, 9, 0x403B},
      {l_at, 0, 0x403B},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + std::to_string(c.value));
    Bytes lying = block, back;
    put_u32(lying, c.at, c.value);
    EXPECT_EQ(dec_session(lying, k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), int(c.code));
  }
}

TEST_F(Session, CombinedKeyDependsOnBothKeysInOrder) {
  Key a, b;
  new_key(a);
  new_key(b);
  Key ab1, ab2, ba, a_copy;
  // CCA_xor_session is called directly below, so the contexts that new_key would have stored are
  // set here for the destructors.
  ab1.ctx = ab2.ctx = ba.ctx = ctx();
  ASSERT_EQ(CCA_xor_session(ctx(), a.h, b.h, &ab1.h), 0) << CCA_get_text_error(ctx());
  // The second combination starts from a re-imported copy of the first key. A match then shows
  // that the result depends on the key's content and not on its handle.
  ASSERT_EQ(import_key(export_key(a.h), a_copy), 0);
  ASSERT_EQ(CCA_xor_session(ctx(), a_copy.h, b.h, &ab2.h), 0);
  ASSERT_EQ(CCA_xor_session(ctx(), b.h, a.h, &ba.h), 0);
  // It carries key 1's IV.
  Bytes ea = export_key(a.h), eab = export_key(ab1.h);
  EXPECT_EQ(Bytes(ea.begin(), ea.begin() + 12), Bytes(eab.begin(), eab.begin() + 12));
  Bytes block, back;
  ASSERT_EQ(enc_session(data, ab1.h, block), 0);
  ASSERT_EQ(dec_session(block, ab2.h, back), 0);
  EXPECT_EQ(back, data);
  // Neither input opens the block, and nor does the combination in the other order. A plain XOR of
  // the two keys would be symmetric and make ba equal to ab1.
  for (CCA_HKEY other : {ba.h, a.h, b.h}) {
    EXPECT_EQ(dec_session(block, other, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x4043);
  }
}

TEST_F(Session, FileKeyIsSetByUsAndEncryptsFiles) {
  CCA_HKEY file_key = 7;
  EXPECT_EQ(CCA_file_session(ctx(), &file_key), -1);
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x4045);
  {
    Key k;
    new_key(k);
    ASSERT_EQ(CCA_set_file_session(ctx(), k.h), 0);
  }  // the context keeps its own copy
  ASSERT_EQ(CCA_file_session(ctx(), &file_key), 0);
  ASSERT_NE(file_key, 0u);
  // The same handle value goes on being used for encryption below, so this call has to leave it
  // working.
  EXPECT_EQ(CCA_session_free(ctx(), file_key), 0);  // leaves the file key alone

  Bytes block, back;
  ASSERT_EQ(enc_file(data, file_key, block), 0) << CCA_get_text_error(ctx());
  // ciphertext | wrapped key (48) | B | IV (8) | L | imitation (4) | M
  ASSERT_EQ(block.size(), data.size() + 48 + 4 + 8 + 4 + 4 + 4);
  EXPECT_EQ(get_u32(block, block.size() - 4), 4u);
  EXPECT_EQ(get_u32(block, block.size() - 12), 8u);
  EXPECT_EQ(get_u32(block, block.size() - 24), 48u);
  ASSERT_EQ(dec_file(block, file_key, back), 0) << CCA_get_text_error(ctx());
  EXPECT_EQ(back, data);
  // Each file gets a fresh data key.
  Bytes second;
  ASSERT_EQ(enc_file(data, file_key, second), 0);
  EXPECT_NE(Bytes(block.begin(), block.begin() + 32), Bytes(second.begin(), second.begin() + 32));

  // The file key can travel as a session-key buffer.
  Key carried;
  ASSERT_EQ(import_key(export_key(file_key), carried), 0);
  ASSERT_EQ(dec_file(block, carried.h, back), 0);
  EXPECT_EQ(back, data);
  Key stranger;
  new_key(stranger);
  EXPECT_EQ(dec_file(block, stranger.h, back), -1);
  // A wrong key already fails at unwrapping the data key, hence 0x403D here and not the 0x4043
  // that a session block gives.
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x403D);

  // Removing the file key.
  ASSERT_EQ(CCA_set_file_session(ctx(), 0), 0);
  EXPECT_EQ(CCA_file_session(ctx(), &file_key), -1);
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x4045);
}

TEST_F(Session, ChangedShortAndLyingFileBlocksAreRefused) {
  Key k;
  new_key(k);
  Bytes block;
  // File encryption takes any session key; it does not have to be set as the context's file key
  // first.
  ASSERT_EQ(enc_file(data, k.h, block), 0);
  const size_t c = data.size(), n = block.size();
  struct Flip {
    size_t at;
    uint32_t code;
  };
  // The code tells which part was hit. Bytes c to c + 47 are the wrapped key and fail at
  // unwrapping. The ciphertext, the IV at c + 52 to c + 59 and the imitation at n - 8 to n - 5 get
  // past that and fail the imitation check.
  const Flip flips[] = {{0, 0x4043},      {c - 1, 0x4043},  {c, 0x403D},     {c + 47, 0x403D},
                        {c + 52, 0x4043}, {c + 59, 0x4043}, {n - 5, 0x4043}, {n - 8, 0x4043}};
  for (const auto &f : flips) {
    SCOPED_TRACE(f.at);
    Bytes changed = block, back;
    changed[f.at] ^= 0x10;
    EXPECT_EQ(dec_file(changed, k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), int(f.code));
  }
  // Up to 72 bytes, a tail holds no ciphertext, so even the one with all its other fields intact
  // is refused as a structure error.
  for (size_t cut = 0; cut <= 72; ++cut) {
    Bytes tail(block.end() - cut, block.end()), back;
    EXPECT_EQ(dec_file(tail, k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), 0x4044) << cut;
  }
  const size_t m_at = n - 4, l_at = n - 12, b_at = n - 24;
  struct Case {
    size_t at;
    uint32_t value;
    uint32_t code;
  };
  // L of 9 is a structure error here, unlike in a session block, because it shifts the place of B:
  // the last wrapped-key byte followed by 48 0 0 reads as at least 12288, above the limit of 1024.
  // B of 47, 49 or 0 still splits, only moving the border with the ciphertext, and fails at
  // unwrapping.
  const Case cases[] = {
      {m_at, 257, 0x4044},
      {m_at, 0xFFFFFFFF, 0x4044},
      {m_at, uint32_t(n), 0x4044},
      {m_at, 3, 0x4044},
      {l_at, 257, 0x4044},
      {l_at, 0xFFFFFFF0, 0x4044},
      {l_at, 9, 0x4044},
      {l_at, uint32_t(n - 12), 0x4044},
      {b_at, 1025, 0x4044},
      {b_at, 0xFFFFFFFF, 0x4044},
      {b_at, uint32_t(n - 24), 0x4044},
      {b_at, 47, 0x403D},
      {b_at, 49, 0x403D},
      {b_at, 0, 0x403D},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(std::to_string(cs.at) + " " + std::to_string(cs.value));
    Bytes lying = block, back;
    put_u32(lying, cs.at, cs.value);
    EXPECT_EQ(dec_file(lying, k.h, back), -1);
    EXPECT_EQ(CCA_get_code_error(ctx()), int(cs.code));
  }
  // An imitation value with a correct prefix and another length.
  const Bytes body(block.begin(), block.begin() + n - 8);
  const Bytes imit(block.begin() + n - 8, block.begin() + n - 4);
  Bytes back;
  // M matches the 5 bytes stored, so the block splits as before and the longer value has to be
  // refused by the comparison. The next case does the same with a single byte.
  EXPECT_EQ(dec_file(cat({body, imit, Bytes(1, 0), u32_bytes(5)}), k.h, back), -1);
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x4043);
  EXPECT_EQ(dec_file(cat({body, Bytes(imit.begin(), imit.begin() + 1), u32_bytes(1)}), k.h, back),
            -1);
  EXPECT_EQ(CCA_get_code_error(ctx()), 0x4043);
}

TEST(SessionContext, KeysNeedAnInitialisedContext) {
  CryptoApiContext *ctx = nullptr;
  ASSERT_EQ(CCA_create_context(&ctx), 0);
  // Starts nonzero so that the check for 0 below proves the failing call cleared the handle.
  CCA_HKEY k = 5;
  EXPECT_EQ(CCA_create_session(ctx, &k), -1);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x4039);
  EXPECT_EQ(CCA_file_session(ctx, &k), -1);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x4045);
  // Freeing handle 0 succeeds even without CCA_init, which the Key destructor relies on after a
  // failed import.
  EXPECT_EQ(CCA_session_free(ctx, 0), 0);
  CCA_close_context(ctx);
}

}  // namespace
}  // namespace crypto_test
