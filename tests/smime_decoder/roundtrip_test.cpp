// Packages written by the encoder open again: the same objects in the same order, the
// statuses and the report; damaged packages give their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "smime_fixture.h"
#include "tmrsmime.h"

using namespace smime_test;

namespace {

// The initial rc of -1 marks a state without a result, so releasing it before the first run frees
// nothing.
struct Decoded {
  int rc = -1;
  int flags = 0;
  MHA_RESULT *result = nullptr;
  std::vector<MHA_OBJECT *> objects;
};

// Runs one decode at a time and owns what it hands out. The reference returned by run, and the
// objects and result behind it, are valid only until the next run or the end of the Decoder. The
// context is borrowed and has to outlive it, because the destructor still frees through it.
class Decoder {
 public:
  explicit Decoder(MHA_CTX *ctx) : ctx_(ctx) {}
  ~Decoder() { release(); }
  Decoded &run(const std::string &package, int flags = 0) {
    release();
    // The decoder takes a pointer to writable bytes, so it gets a private copy and the caller's
    // package stays as it was.
    bytes_.assign(package.begin(), package.end());
    message_ = MHA_SMIME{};
    message_.Data = reinterpret_cast<BYTE *>(bytes_.data());
    message_.Length = DWORD(bytes_.size());
    d_.flags = flags;
    d_.rc = MHA_decode_init(ctx_, &message_, &d_.flags, &d_.result, nullptr);
    // Extraction is tried after a failed decode too. That lets the tests see that a refused
    // package leaves no objects.
    for (MHA_OBJECT *o = nullptr; MHA_decode_extract(ctx_, &o) == 0 && o != nullptr;)
      d_.objects.push_back(o);
    MHA_decode_final(ctx_);
    return d_;
  }
  const MHA_SMIME &message() const { return message_; }

 private:
  // Objects are freed whatever the return code, the result only for 0 and 1, the codes with which
  // a decode hands one out. Resetting d_ afterwards makes a second call harmless, as when the
  // destructor follows a run.
  void release() {
    for (MHA_OBJECT *o : d_.objects) MHA_object_free(ctx_, o);
    if (d_.rc == 0 || d_.rc == 1) MHA_result_free(ctx_, d_.result);
    d_ = Decoded{};
  }
  MHA_CTX *ctx_;
  std::vector<char> bytes_;
  MHA_SMIME message_{};
  Decoded d_;
};

std::string str(const char *p) { return p != nullptr ? p : ""; }

// The encoder's input items in a comparable text form.
std::string describe(const MHA_OBJECT &o) {
  // The type number comes first, so equal texts of different kinds, such as the same address as
  // sender and recipient, do not compare equal. Kinds without a case of their own are compared by
  // type alone.
  std::string s = std::to_string(o.Type) + ":";
  switch (o.Type) {
    case MHD_FROM: return s + str(o.From.Address);
    case MHD_TO: return s + str(o.To.Address);
    case MHD_CC: return s + str(o.Cc.Address);
    case MHD_SUBJECT: return s + str(o.Subject);
    case MHD_BODY: return s + std::string(o.Body, o.LengthBody);
    case MHD_ATTACHMENT:
      return s + str(o.NameAttachment) + "=" +
             std::string(reinterpret_cast<char *>(o.DataAttachment), o.LengthAttachment) + "@" +
             std::to_string(o.PositionAttachment);
    case MHD_BEGIN_ATTACH_MESSAGE: return s + std::to_string(o.PositionMessage);
    default: return s;
  }
}

// The items of each message level, sorted, with nested messages as items of their parent:
// the package keeps each level's items together but in its own order.
std::string level_text(const std::vector<MHA_OBJECT *> &objects, size_t &i) {
  std::vector<std::string> items;
  // The index is shared by reference with the nested calls. When an inner level returns, i already
  // stands behind its end marker and the outer level goes on from there.
  while (i < objects.size()) {
    const MHA_OBJECT *o = objects[i++];
    if (o->Type == MHD_END_MAIN_MESSAGE || o->Type == MHD_END_ATTACH_MESSAGE) break;
    // A nested message becomes one item of its parent: its marker with the position, then its
    // whole level in brackets, as in "[subject|marker:7[inner items|]|]". The marker of the main
    // message adds nothing, because describe_all has checked it already.
    if (o->Type == MHD_BEGIN_ATTACH_MESSAGE) items.push_back(describe(*o) + level_text(objects, i));
    else if (o->Type != MHD_BEGIN_MAIN_MESSAGE) items.push_back(describe(*o));
  }
  // Inner levels were sorted before they became part of an item here, so the result does not
  // depend on the order at any depth.
  std::sort(items.begin(), items.end());
  std::string out = "[";
  for (auto &s : items) out += s + "|";
  return out + "]";
}

std::string describe_all(const std::vector<MHA_OBJECT *> &objects) {
  size_t i = 0;
  // Both markers are required at the ends of the list. Without them the text returned has no
  // brackets and cannot equal that of a proper message.
  if (objects.empty() || objects.front()->Type != MHD_BEGIN_MAIN_MESSAGE ||
      objects.back()->Type != MHD_END_MAIN_MESSAGE)
    return "no main message";
  return level_text(objects, i);
}

Items sample_message() {
  Items items;
  items.begin();
  standard_headers(items);
  items.attachment("notes.txt", "attachment bytes\r\nline two", 3)
      .body("Hello Bob,\r\nsee the notes.\r\n")
      .end();
  return items;
}

Items nested_message() {
  Items items;
  items.begin();
  standard_headers(items);
  // Items added between begin_nested and end_nested belong to the inner message. Its attachment
  // contains a zero byte, so a length is given there and the round trip shows that data is not cut
  // at the first zero.
  items.begin_nested(7);
  items.address(MHD_FROM, "SMTP", "Carol", "carol@test.local")
      .address(MHD_TO, "SMTP", "Alice", "alice@test.local")
      .subject("Inner")
      .attachment("inner.bin", std::string("\x00\x01\x02zz", 5), 1)
      .body("inner body")
      .end_nested();
  items.attachment("outer.txt", "outer", 2).body("outer body").end();
  return items;
}

}  // namespace

// Encodes each message, decodes it and compares the objects with the input. The expected status is
// 0 for a protection that is present and -1 for one that is absent, so "encrypted" alone has 0 for
// decryption and -1 for the signature.
TEST(SmimeDecoder, RoundTripsKeepObjectsAndStatuses) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  struct Case {
    const char *what;
    Items items;
    uint32_t flags;
    int decrypt;
    int sign;
  } cases[] = {
      {"signed", sample_message(), MHD_SIGNED_DATA, -1, 0},
      {"signed and encrypted", sample_message(), MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, 0, 0},
      {"encrypted", sample_message(), MHD_ENCRYPTED_DATA, 0, -1},
      {"nested, signed and encrypted", nested_message(), MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, 0,
       0},
  };
  Decoder decoder(user.ctx);
  for (Case &c : cases) {
    int rc = -1;
    std::string package = user.encode(c.items, c.flags, &rc);
    ASSERT_EQ(rc, 0) << c.what << stack_texts(1);
    Decoded &d = decoder.run(package);
    ASSERT_EQ(d.rc, 0) << c.what << "\n" << stack_texts(1) << "\n" << package.substr(0, 2000);
    std::vector<MHA_OBJECT *> expected;
    // The copies are complete before pointers to them are taken, so no pointer is lost to a
    // growing vector. Dates are left out on both sides of the comparison.
    std::vector<MHA_OBJECT> copies(c.items.objects());
    for (auto &o : copies)
      if (o.Type != MHD_DATE) expected.push_back(&o);
    std::vector<MHA_OBJECT *> got;
    // The record file is no item of the input, so it is taken out before comparing. Its name is
    // matched without regard to case.
    for (MHA_OBJECT *o : d.objects)
      if (o->Type != MHD_DATE && !(o->Type == MHD_ATTACHMENT &&
                                   strcasecmp(o->NameAttachment, "TMRSIGN.TMS") == 0))
        got.push_back(o);
    EXPECT_EQ(describe_all(got), describe_all(expected)) << c.what;
    EXPECT_EQ(d.result->StatusDecrypt, c.decrypt) << c.what;
    EXPECT_EQ(d.result->StatusSign, c.sign) << c.what;
    EXPECT_EQ(d.flags & 0x7, int(c.flags)) << c.what;
    EXPECT_EQ(str(d.result->From), "Alice <alice@test.local>") << c.what;
    EXPECT_EQ(str(d.result->Subject), "Plan") << c.what;
    ASSERT_NE(d.result->Report, nullptr);
    std::string report = d.result->Report;
    // "Хэш-функция сообщения:" and the hash text of the signed content.
    EXPECT_NE(report.find("\xD5\xFD\xF8-\xF4\xF3\xED\xEA\xF6\xE8\xFF \xF1\xEE\xEE\xE1\xF9\xE5"
                          "\xED\xE8\xFF: "),
              std::string::npos)
        << c.what;
    // The sender's X-Message-Hash equals the hash of the content the decoder read.
    ASSERT_EQ(decoder.message().LengthHash, 95u) << c.what;
    std::string sent(reinterpret_cast<const char *>(decoder.message().Hash), 95);
    // The search includes the colon before the hash and the line break after it, so a match has to
    // cover the whole value and not a part of a longer one.
    EXPECT_NE(report.find(":" " " + sent + "\r\n"), std::string::npos) << c.what << report;
  }
}

TEST(SmimeDecoder, DamagedPackages) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  int rc = -1;
  std::string signed_pkg = user.encode(sample_message(), MHD_SIGNED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  std::string sealed =
      user.encode(sample_message(), MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  // A text that is not found fails the test instead of quietly leaving the package intact, which
  // would turn a damage case into a good one.
  auto replace = [](std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // The 16 is the length of "X-Crypt-Length: ", so at stands on the first digit. Only the declared
  // number changes; the envelope behind it keeps its real size.
  auto crypt_length = [&](int delta) {
    size_t at = sealed.find("X-Crypt-Length: ") + 16;
    size_t end = sealed.find('\r', at);
    long n = std::stol(sealed.substr(at, end - at)) + delta;
    return sealed.substr(0, at) + std::to_string(n) + sealed.substr(end);
  };
  // A byte of the base64 body after the headers of the enveloped package.
  auto flip_body = [&](size_t from_end) {
    std::string s = sealed;
    size_t at = s.size() - from_end;
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
  };
  std::string nested(200 * 40, ' ');
  nested.clear();
  for (int i = 0; i < 200; ++i) nested += "Content-Type: message/rfc822\r\nX-Rendering-Position: 1\r\nX-Method: 1\r\n";
  // The expected code is either -1 or 0xE0030011. The return value is a signed int, so the cast
  // turns that code into -536674287 for the comparison.
  struct Case {
    const char *what;
    std::string package;
    int rc;
  } cases[] = {
      {"plain text", "Content-Type: text/plain\r\n\r\nhello\r\n", int(0xE0030011u)},
      {"X-Crypt-Length off by 3", crypt_length(-3), -1},
      {"X-Crypt-Length one more", crypt_length(1), -1},
      {"X-Crypt-Length missing", replace(sealed, "X-Crypt-Length", "X-Crypt-Lengtx"),
       int(0xE0030011u)},
      {"flipped ciphertext byte", flip_body(200), -1},
      {"signature not multipart", replace(signed_pkg, "application/x-pkcs7-signature", "text/plain"),
       -1},
      {"boundary right after the headers",
       "Content-Type: multipart/signed;\r\n boundary=\"B\"\r\n\r\n--B\r\n", -1},
      {"200 nesting levels",
       "Content-Type: multipart/signed;\r\n boundary=\"----_=_SignedPart_x\"\r\n\r\n"
       "------_=_SignedPart_x\r\n" + nested + "\r\n------_=_SignedPart_x\r\nContent-Type: "
       "application/x-pkcs7-signature\r\nContent-Transfer-Encoding: base64\r\n"
       "X-Signature-Length: 3\r\n\r\nAAAA\r\n------_=_SignedPart_x--\r\n",
       int(0xE0030011u)},
  };
  Decoder decoder(user.ctx);
  // One decoder and one context serve all cases, so each refusal also has to leave the context fit
  // for the next decode.
  for (Case &c : cases) {
    Decoded &d = decoder.run(c.package);
    EXPECT_EQ(d.rc, c.rc) << c.what << "\n" << stack_texts(1);
    EXPECT_TRUE(d.objects.empty()) << c.what;
  }
  // A changed attachment byte or signature byte in a signed package: the signature check
  // fails and so does the decode, leaving nothing to extract.
  std::string changed = signed_pkg;
  // Moves from the header name to the empty line that ends the headers, and 4 further to the first
  // base64 letter. Swapping that letter changes the top six bits of the first byte, while the
  // length still agrees with the header.
  size_t at = changed.find("X-Attachment-Name");
  at = changed.find("\r\n\r\n", at) + 4;
  changed[at] = changed[at] == 'Q' ? 'R' : 'Q';
  std::string bad_sig = signed_pkg;
  at = bad_sig.find("X-Signature-Length");
  // The changed letter lies 60 characters into the base64 text, past the opening bytes of the
  // signature.
  at = bad_sig.find("\r\n\r\n", at) + 4 + 60;
  bad_sig[at] = bad_sig[at] == 'Q' ? 'R' : 'Q';
  for (const std::string &pkg : {changed, bad_sig}) {
    Decoded &d = decoder.run(pkg);
    EXPECT_EQ(d.rc, -1) << stack_texts(1);
    EXPECT_EQ(d.result, nullptr);
    EXPECT_TRUE(d.objects.empty());
    EXPECT_NE(stack_texts(2).find("E06E0001"), std::string::npos) << stack_texts(2);
  }
}

// Asks for the protection without decoding: no decode is started and no result has to be freed.
// The sealed package reports both bits.
TEST(SmimeDecoder, InfoReportsProtectionBits) {
  SmimeUser user;
  int rc = -1;
  std::string sealed = user.encode(sample_message(), MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, &rc);
  ASSERT_EQ(rc, 0);
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(sealed.data());
  m.Length = DWORD(sealed.size());
  int flags = 0;
  ASSERT_EQ(MHA_smime_info(user.ctx, &m, &flags), 0);
  EXPECT_EQ(flags & 0xF, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA);
  std::string plain = "Content-Type: text/plain\r\n\r\nx\r\n";
  // The same structure is pointed at a message without any protection, which is answered with -1
  // instead of with empty flags.
  m.Data = reinterpret_cast<BYTE *>(plain.data());
  m.Length = DWORD(plain.size());
  EXPECT_EQ(MHA_smime_info(user.ctx, &m, &flags), -1);
}
