// GOST R 34.11-94 and GOST 28147-89 against published vectors and against the OpenSSL GOST
// engine (cipher feedback and MAC under the same S-boxes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config_protect.h"
#include "gost28147.h"
#include "gost3411.h"

namespace {

// Checks the digest, block cipher, cipher feedback and MAC against fixed vectors and against the
// gostsum and openssl programs, comparing results as lowercase hex. Outside programs get their
// input through temporary files and answer through a pipe. The fixture holds a scratch folder with
// an OpenSSL configuration that loads the GOST engine, and both sides must use the same key, IV
// and S-boxes for the outputs to match.
std::string hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> unhex(const std::string &s) {
  std::vector<uint8_t> v;
  // Takes two digits at a time, so an odd last digit is dropped: "4ee" gives the single byte 0x4e.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    v.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return v;
}

// Digests in memory order; RFC 5831 prints them as big-endian numbers (byte-reversed).
TEST(Gost3411, TestParamSetVectors) {
  struct Case {
    std::string msg;
    const char *digest;
  } cases[] = {
      {"", "ce85b99cc46752fffee35cab9a7b0278abb4c2d2055cff685af4912c49490f8d"},
      {"abc", "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d"},
      {"This is message, length=32 bytes",
       "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
      {"Suppose the original message has length = 50 bytes",
       "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
      {"message digest", "ad4434ecb18f2c99b60cbe59ec3d2469582b65273f48de72db2fde16a4889a4d"},
      {std::string(128, 'U'), "53a3a3ed25180cef0c1d85a074273e551c25660a87062a52d926a9e8fe5733a4"},
  };
  // The lengths 0, 3, 14, 32, 50 and 128 cover an empty message, a partial 32-byte block, exactly
  // one block, one block with a remainder, and several whole blocks.
  for (const auto &c : cases) {
    uint8_t out[32];
    Gost3411Digest(c.msg.data(), c.msg.size(), out);
    EXPECT_EQ(hex(out, 32), c.digest) << "message of " << c.msg.size() << " bytes";
  }
}

// Debian's gostsum -t (test parameter set) prints the digests byte-reversed. Neither it nor
// the engine is a reference for the empty input.
TEST(Gost3411, AgreesWithGostsum) {
  // The program is optional on a test machine, so its absence skips the comparison and does not
  // fail it.
  if (std::system("command -v gostsum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gostsum";
  for (std::string msg : {std::string("abc"), std::string("This is message, length=32 bytes"),
                          std::string("Suppose the original message has length = 50 bytes"),
                          std::string(1000, 'q')}) {
    char path[] = "/tmp/zv_gostsum_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Exactly the message bytes are written, with no newline, since one extra byte would change
    // the digest.
    ASSERT_EQ(write(fd, msg.data(), msg.size()), ssize_t(msg.size()));
    close(fd);
    FILE *p = popen((std::string("gostsum -t ") + path).c_str(), "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    unlink(path);
    uint8_t out[32], reversed[32];
    Gost3411Digest(msg.data(), msg.size(), out);
    // Byte 31 becomes byte 0, which turns memory order into the order gostsum prints.
    for (int i = 0; i < 32; ++i) reversed[i] = out[31 - i];
    // The first 64 characters of the line are the 32-byte digest; what follows them is ignored.
    EXPECT_EQ(std::string(line, 64), hex(reversed, 32)) << msg.size() << " bytes";
  }
}

TEST(Gost3411, StepwiseEqualsOneShotAtEverySplit) {
  std::string msg = "Suppose the original message has length = 50 bytes and more, 77 bytes total";
  uint8_t whole[32];
  Gost3411Digest(msg.data(), msg.size(), whole);
  // Both ends are included, so one of the two updates is empty at split 0 and at the full length.
  // Splits such as 31, 32 and 33 leave the context with a nearly full, a just completed and a
  // freshly started block.
  for (size_t split = 0; split <= msg.size(); ++split) {
    Gost3411Ctx ctx;
    Gost3411Init(ctx);
    Gost3411Update(ctx, msg.data(), split);
    Gost3411Update(ctx, msg.data() + split, msg.size() - split);
    uint8_t out[32];
    Gost3411Final(ctx, out);
    ASSERT_EQ(hex(out, 32), hex(whole, 32)) << "split at " << split;
  }
}

// RFC 8891 (the same cipher under the id-tc26-gost-28147-param-Z S-boxes): key
// ffeeddcc...fcfdfeff, block fedcba9876543210 -> 4ee901e5c2d8ca3d, its halves read as numbers.
const uint8_t kParamZ[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

TEST(Gost28147, BlockVectorOfRfc8891) {
  const GostSbox z = MakeGostSbox(kParamZ);
  const uint32_t key[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                           0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};
  // n1 is the low half of the block and n2 the high half: fedcba98 76543210 goes in as n2, n1, and
  // the result 4ee901e5 c2d8ca3d is read back in the same order.
  uint32_t n1 = 0x76543210, n2 = 0xfedcba98;
  Gost28147EncryptBlock(key, n1, n2, z);
  EXPECT_EQ(n1, 0xc2d8ca3du);
  EXPECT_EQ(n2, 0x4ee901e5u);
}

// Runs openssl with the GOST engine from a private folder, made for each test and deleted after
// it, so the system's own OpenSSL configuration is neither used nor changed.
class GostEngineCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv_gost_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // CRYPT_PARAMS picks the S-boxes for "openssl enc", whose command line below does not name
    // them; they have to be those of kParamZ or the ciphertexts differ.
    std::ofstream(dir_ + "/gost.cnf")
        << "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
           "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
           "default_algorithms = ALL\nCRYPT_PARAMS = id-tc26-gost-28147-param-Z\n";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // The variable set in front applies to the first command of a pipeline, which must therefore be
  // openssl. The status checked is that of the last command, so in a pipeline an openssl failure
  // shows up as wrong output.
  std::string run(const std::string &cmd) {
    std::string full = "OPENSSL_CONF=" + dir_ + "/gost.cnf " + cmd;
    FILE *p = popen(full.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << full;
    return out;
  }
  // Each call overwrites the same file. The temporary stream is closed at the end of its
  // statement, so the data is on file before a command reads it.
  std::string write_input(const std::string &data) {
    std::string path = dir_ + "/in.bin";
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::string dir_;
};

const char *kKeyHex = "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

TEST_F(GostEngineCli, CfbAndMacAgreeWithEngine) {
  const GostSbox z = MakeGostSbox(kParamZ);
  auto key_bytes = unhex(kKeyHex);
  uint32_t key[8];
  GostKeyWords(key_bytes.data(), key);
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // One block is 8 bytes: 9, 13 and 57 end in a partial block, 16 and 1000 in a whole one. All
  // stay below 1024 bytes, where a meshed mode would start changing the key.
  for (size_t len : {9u, 13u, 16u, 57u, 1000u}) {
    std::string data;
    // Printable bytes from 'A' to 's' that repeat after 51, which is no multiple of 8, so
    // neighbouring blocks differ.
    for (size_t i = 0; i < len; ++i) data += char('A' + (i * 7) % 51);
    std::string in = write_input(data);

    std::vector<uint8_t> ours(len);
    Gost28147CfbEncrypt(iv, reinterpret_cast<const uint8_t *>(data.data()), ours.data(), len, key,
                        z);
    // xxd breaks its output into lines, so the newlines are removed to leave one hex string.
    std::string theirs = run("openssl enc -gost89 -K " + std::string(kKeyHex) +
                             " -iv 0102030405060708 -in " + in + " | xxd -p | tr -d '\\n'");
    EXPECT_EQ(hex(ours.data(), len), theirs) << "CFB of " << len << " bytes";

    std::vector<uint8_t> back(len);
    Gost28147CfbDecrypt(iv, ours.data(), back.data(), len, key, z);
    EXPECT_EQ(std::string(back.begin(), back.end()), data);

    uint8_t mac[4];
    Gost28147Mac4(reinterpret_cast<const uint8_t *>(data.data()), len, key, mac, z);
    std::string line = run("openssl dgst -mac gost-mac -macopt hexkey:" + std::string(kKeyHex) +
                           " -macopt paramset:id-tc26-gost-28147-param-Z " + in);
    // The MAC follows the last "= " of the line; its 4 bytes are 8 hex digits.
    EXPECT_EQ(line.substr(line.rfind("= ") + 2, 8), hex(mac, 4)) << "MAC of " << len << " bytes";
  }
}

TEST(Gost28147, CfbPrefixDoesNotDependOnLaterBytes) {
  const auto &key = DefaultConfigProtectKey();
  // Twelve letters and the closing NUL fill the 13 bytes. The first 8 are the same in both texts,
  // so the first ciphertext block is too, and the difference starts in the second, partial block.
  uint8_t a[13] = "abcdefgh1234", b[13] = "abcdefgh5678";
  uint8_t ca[13], cb[13];
  // No S-boxes are passed here, so encryption and the decryption below both run with the default
  // ones.
  Gost28147CfbEncrypt(key.iv, a, ca, 13, key.key);
  Gost28147CfbEncrypt(key.iv, b, cb, 13, key.key);
  EXPECT_EQ(hex(ca, 8), hex(cb, 8));
  EXPECT_NE(hex(ca + 8, 5), hex(cb + 8, 5));
  uint8_t back[13];
  Gost28147CfbDecrypt(key.iv, ca, back, 13, key.key);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 13),
            std::string(reinterpret_cast<char *>(a), 13));
}

}  // namespace
