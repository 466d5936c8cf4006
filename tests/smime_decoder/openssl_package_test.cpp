// A package made only with openssl and text: the inner package and the hash stream written
// by hand, the detached signature by `openssl cms -sign`, the envelope by
// `openssl cms -encrypt -gost89`, and the outer X- headers added here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compress_block.h"
#include "smime_fixture.h"
#include "text_codings.h"
#include "tmrsmime.h"

using namespace smime_test;
using crypto_test::Bytes;
using crypto_test::Pki;

namespace {

std::string b64(const Bytes &b) { return smime::base64_encode(b.data(), b.size()); }
std::string b64(const std::string &s) {
  return smime::base64_encode(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// Builds one part of the inner package. The leading line break belongs to the boundary line, not
// to the data before it. X-Attachment-Length counts the raw bytes, not the longer base64 text, and
// the name travels hex encoded.
std::string part(const std::string &boundary, const std::string &name, const std::string &data) {
  return "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream;\r\n name=\"x\"\r\n"
         "Content-Transfer-Encoding: base64\r\nX-Rendering-Position: 4\r\nX-Method: 1\r\n"
         "X-Attachment-Length: " + std::to_string(data.size()) + "\r\nX-Attachment-Name: " +
         smime::hex_encode_name(name) + "\r\n\r\n" + b64(data);
}

}  // namespace

// Builds the package from the inside out: hash stream, detached signature, signed message,
// envelope, outer headers. The decoder then has to open something the encoder of this project
// never touched, so an error that encoder and decoder share cannot hide.
TEST(OpensslPackage, SignedAndEncryptedByOpensslOpens) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  auto &pki = Pki::get();
  const std::string b = "----_=_NextPart_000_01D5C3A1.2F3E4D5C";
  std::string attachment = "report bytes\r\n";
  std::string text = "From: Alice <alice@test.local>\r\nTo: Bob <bob@test.local>\r\n"
                     "Subject: By hand\r\nBody:\r\nhello from openssl";
  std::string inner = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"" + b +
                      "\"\r\n" + part(b, "r.txt", attachment) +
                      part(b, "$Tamrel-Message$.txt", text) + "\r\n--" + b +
                      "\r\nContent-Type: text/plain\r\n\r\n\r\n--" + b + "--\r\n";
  // The signature covers the decoded contents of the two parts, joined in package order with
  // nothing between them, and not the MIME text around them. If the order here differed from the
  // order of the parts, the signature would not match.
  crypto_test::write_file(user.ws.file("stream"), crypto_test::to_bytes(attachment + text));
  // The option -binary keeps openssl from translating line ends, which would change the signed
  // bytes. Without -nodetach the signature holds no content, so the decoder has to rebuild the
  // stream itself. Error output is dropped, but the exit code is still checked.
  ASSERT_EQ(pki.sh("openssl cms -sign -binary -nosmimecap -md md_gost12_256 -signer " +
                   pki.pem("alice") + " -inkey " + pki.key("alice") + " -outform DER -in " +
                   user.ws.file("stream") + " -out " + user.ws.file("sig") + " 2>/dev/null"),
            0);
  Bytes sig = crypto_test::read_file(user.ws.file("sig"));
  const std::string s = "----_=_SignedPart_000_00000001.FFFFFFFE";
  // The outer boundary differs from the inner one, so that the end of the inner package is not
  // taken for the end of the signed part. X-Signature-Length gives the size of the DER signature
  // before base64.
  std::string signed_msg = "MIME-Version: 1.0\r\nContent-Type: multipart/signed;\r\n boundary=\"" +
                           s + "\"\r\n\r\n--" + s + "\r\n" + inner + "\r\n--" + s +
                           "\r\nContent-Type: application/x-pkcs7-signature;\r\n name=\"smime.p7s\"\r\n"
                           "Content-Transfer-Encoding: base64\r\nX-Signature-Length: " +
                           std::to_string(sig.size()) + "\r\n\r\n" + b64(sig) + "\r\n--" + s +
                           "--\r\n";
  crypto_test::write_file(user.ws.file("signed"), crypto_test::to_bytes(signed_msg));
  ASSERT_EQ(pki.sh("openssl cms -encrypt -binary -gost89 -outform DER -in " +
                   user.ws.file("signed") + " -out " + user.ws.file("env") + " " +
                   pki.pem("alice") + " 2>/dev/null"),
            0);
  Bytes env = crypto_test::read_file(user.ws.file("env"));
  // X-Crypt-Length is the size of the DER envelope, not of its base64 text, and the other X-
  // headers tell what is inside: signed, not compressed.
  std::string package =
      "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime;\r\n smime-type=enveloped-data;\r\n"
      " name=\"smime.p7m\"\r\nContent-Transfer-Encoding: base64\r\nX-Signed: 1\r\n"
      "X-Compressed: 0\r\nX-Confirm-Msg: 0\r\nX-From-Type-Address: SMTP\r\n"
      "X-From-Address: alice@test.local\r\nX-Crypt-Length: " + std::to_string(env.size()) +
      "\r\n\r\n" + b64(env);

  // The structure only points at the bytes of package, so the string has to stay alive and
  // unchanged while the decoder uses it.
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(package.data());
  m.Length = DWORD(package.size());
  int flags = 0;
  MHA_RESULT *r = nullptr;
  ASSERT_EQ(MHA_decode_init(user.ctx, &m, &flags, &r, nullptr), 0) << stack_texts(1);
  // The flags go in as 0 and come back with the protection found in the package, here in the low
  // four bits.
  EXPECT_EQ(flags & 0xF, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA);
  EXPECT_EQ(r->StatusDecrypt, 0);
  EXPECT_EQ(r->StatusSign, CCD_CORRECT);
  EXPECT_NE(r->SignTime, 0);
  EXPECT_EQ(std::string(r->Subject), "By hand");
  std::string got;
  // Extraction hands out one object per call and marks the end with a null object and return code
  // 0, so both have to be tested. Each object belongs to the caller and is freed once its contents
  // are copied.
  for (MHA_OBJECT *o = nullptr; MHA_decode_extract(user.ctx, &o) == 0 && o != nullptr;) {
    if (o->Type == MHD_ATTACHMENT)
      got += std::string(o->NameAttachment) + "=" +
             std::string(reinterpret_cast<char *>(o->DataAttachment), o->LengthAttachment) + ";";
    if (o->Type == MHD_BODY) got += "body=" + std::string(o->Body, o->LengthBody) + ";";
    MHA_object_free(user.ctx, o);
  }
  MHA_decode_final(user.ctx);
  EXPECT_EQ(got, "r.txt=report bytes\r\n;body=hello from openssl;");
  // The result is freed after the decode has been finished: it belongs to the caller and not to
  // the decode.
  MHA_result_free(user.ctx, r);

  // The same envelope for another recipient only: this user is no recipient.
  ASSERT_EQ(pki.sh("openssl cms -encrypt -binary -gost89 -outform DER -in " +
                   user.ws.file("signed") + " -out " + user.ws.file("env2") + " " +
                   pki.pem("bob") + " 2>/dev/null"),
            0);
  Bytes env2 = crypto_test::read_file(user.ws.file("env2"));
  // Keeps the outer headers up to the length and puts in the length and body of the second
  // envelope, so that only the recipient differs from the package that opened.
  std::string foreign = package.substr(0, package.find("X-Crypt-Length: ")) +
                        "X-Crypt-Length: " + std::to_string(env2.size()) + "\r\n\r\n" + b64(env2);
  m.Data = reinterpret_cast<BYTE *>(foreign.data());
  m.Length = DWORD(foreign.size());
  flags = 0;
  r = nullptr;
  EXPECT_EQ(MHA_decode_init(user.ctx, &m, &flags, &r, nullptr), -1);
  EXPECT_EQ(r, nullptr);
  // Starts from a pointer that is not null and is never followed, so the check below proves that
  // the call itself stored null. After a failed decode extraction reports an ordinary end, not an
  // error.
  MHA_OBJECT *o = reinterpret_cast<MHA_OBJECT *>(1);
  EXPECT_EQ(MHA_decode_extract(user.ctx, &o), 0);
  EXPECT_EQ(o, nullptr);
}

// The compressed form: the signed message in a TMRP block inside the envelope. A truncated
// block, and one whose declared size is far above what it can hold, are refused.
TEST(OpensslPackage, CompressedPackages) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  auto &pki = Pki::get();
  int rc = -1;
  Items items;
  items.begin();
  standard_headers(items);
  // A long run of one byte gives the compressor something to shrink.
  items.attachment("a.txt", std::string(3000, 'z'), 1).body("compressed body").end();
  std::string signed_pkg = user.encode(items, MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  uint8_t *block = nullptr;
  size_t block_n = 0;
  ASSERT_EQ(smime::tmr_compress(reinterpret_cast<const uint8_t *>(signed_pkg.data()), &block,
                                signed_pkg.size(), &block_n),
            0u);
  // The compressor returns a block that the caller has to release with free, so it is copied into
  // a vector first and the variants are made from that copy.
  Bytes good(block, block + block_n);
  std::free(block);
  Bytes truncated(good.begin(), good.end() - 5);
  Bytes oversized = good;
  // Byte 11 is the highest byte of the length, so 0x7F there declares at least 0x7F000000 =
  // 2130706432 bytes.
  oversized[11] = 0x7F;  // declared uncompressed length near 2 GB; CRC made right again
  // The checksum field, bytes 16 to 19, has to be zero while the checksum is computed, and the
  // result is then stored low byte first. With a matching checksum the block can be refused only
  // for its size.
  for (int i = 16; i < 20; ++i) oversized[i] = 0;
  uint32_t crc = smime::tmr_crc32(oversized.data(), oversized.size());
  for (int i = 0; i < 4; ++i) oversized[16 + i] = uint8_t(crc >> (8 * i));
  struct Case {
    const char *what;
    Bytes block;
    int rc;
  } cases[] = {{"good", good, 0}, {"truncated", truncated, -1}, {"oversized", oversized, -1}};
  for (const Case &c : cases) {
    // Each variant is enveloped correctly for Alice, so decryption succeeds and the outcome
    // depends on the block alone.
    crypto_test::write_file(user.ws.file("block"), c.block);
    ASSERT_EQ(pki.sh("openssl cms -encrypt -binary -gost89 -outform DER -in " +
                     user.ws.file("block") + " -out " + user.ws.file("env") + " " +
                     pki.pem("alice") + " 2>/dev/null"),
              0);
    Bytes env = crypto_test::read_file(user.ws.file("env"));
    std::string package =
        "Content-Type: application/pkcs7-mime;\r\n smime-type=enveloped-data;\r\n"
        "Content-Transfer-Encoding: base64\r\nX-Signed: 1\r\nX-Compressed: 1\r\n"
        "X-Confirm-Msg: 0\r\nX-Crypt-Length: " + std::to_string(env.size()) + "\r\n\r\n" +
        b64(env);
    MHA_SMIME m{};
    m.Data = reinterpret_cast<BYTE *>(package.data());
    m.Length = DWORD(package.size());
    int flags = 0;
    MHA_RESULT *r = nullptr;
    // ASSERT is used because the lines below read the result, which the good case alone hands out.
    ASSERT_EQ(MHA_decode_init(user.ctx, &m, &flags, &r, nullptr), c.rc) << c.what << stack_texts(1);
    if (c.rc == 0) {
      EXPECT_EQ(flags & 0xF, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA | MHD_COMPRESSED_DATA);
      EXPECT_EQ(r->StatusSign, CCD_CORRECT);
      // "Процент сжатия: N %" with N = block * 100 / signed message.
      std::string percent = "\xCF\xF0\xEE\xF6\xE5\xED\xF2 \xF1\xE6\xE0\xF2\xE8\xFF: " +
                            std::to_string(good.size() * 100 / signed_pkg.size()) + " %\r\n";
      EXPECT_NE(std::string(r->Report).find(percent), std::string::npos) << r->Report;
      MHA_result_free(user.ctx, r);
    } else {
      EXPECT_NE(stack_texts(2).find("E06E000A"), std::string::npos) << stack_texts(2);
    }
    MHA_decode_final(user.ctx);
  }
}
