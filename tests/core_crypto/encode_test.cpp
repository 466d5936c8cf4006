// Encoding of outgoing messages: the encode context's flags and parts, CreateEncoded with the
// send-options question, and the package opening with the recipient's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "core/crypto/cryptoctx.h"
#include "core/crypto/encdecctx.h"
#include "core/crypto/send_options.h"
#include "core/mime/mfmessage.h"
#include "crypto_users.h"
#include "support/scratch.h"
#include "zcom.h"

using namespace crypto_users;

namespace {

class Encode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(users_.init(kAlice), 0u) << stack_texts(1);
    ASSERT_EQ(users_.init(kBob), 0u) << stack_texts(1);
  }
  void TearDown() override { SetSendOptionsAnswer(nullptr); }

  // Feeds the message with an encode context of alice's; the package, or "" on failure.
  std::string encode_with(uint32_t flags, uint32_t output_flags, uint32_t notify_flags,
                          nfmessage message, uint32_t *rc = nullptr) {
    encdecctx codec;
    codec.crypto = FindCryptoContext(kAlice);
    codec.flags = flags;
    codec.OutputMessageFlags = output_flags;
    codec.NotifyFlags = notify_flags;
    std::lock_guard<std::mutex> hold(codec.crypto->lock());
    const uint32_t result = users_.session->NFMEncodeMes(codec, message, 0);
    if (rc != nullptr) *rc = result;
    return result == 0 ? codec.data : std::string();
  }

  Users users_;
};

}  // namespace

TEST_F(Encode, InitFlagsFromOutputAndNotifySettings) {
  struct Case {
    uint32_t output_flags, notify_flags, want;
  } cases[] = {
      // The module never compresses a package, so bit 4 cannot show in what it opens.
      {0x8820 | 0x4, 0x21, 0xB},  // receipt requested added
      {0x8820, 0x20, 0x3},        // nothing added
      {0x0, 0x1, 0xB},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output_flags);
    const std::string package = encode_with(3, c.output_flags, c.notify_flags, plain_message());
    ASSERT_FALSE(package.empty()) << stack_texts(1);
    const Decoded d = decode_as(kBob, package);
    EXPECT_EQ(d.rc, 0) << stack_texts(1);
    EXPECT_EQ(d.flags, c.want);
  }
}

TEST_F(Encode, SignatureRecordIsDroppedOnlyWithoutSigning) {
  for (const char *name : {"TMRSIGN.TMS", "tmrsign.tms", "TmrSign.Tms"}) {
    nfmessage m = plain_message();
    nfatt att;
    ASSERT_EQ(att.allocSimple(), 0u);
    att.simple->filename = name;
    att.simple->data = "old signature record";
    m.add_att(att);
    const Decoded encrypted_only = decode_as(kBob, encode_with(1, 0, 0, m));
    ASSERT_EQ(encrypted_only.rc, 0) << stack_texts(1);
    EXPECT_EQ(encrypted_only.attachments, std::vector<std::string>{"notes.txt"}) << name;
  }
  nfmessage m = plain_message();
  nfatt att;
  ASSERT_EQ(att.allocSimple(), 0u);
  att.simple->filename = "TMRSIGN.TMS";
  att.simple->data = "old signature record";
  m.add_att(att);
  encdecctx codec;
  codec.crypto = FindCryptoContext(kAlice);
  codec.flags = 3;
  std::lock_guard<std::mutex> hold(codec.crypto->lock());
  ASSERT_EQ(codec.BeginMainMessage(), 0u);
  // With signing the record is handed on like any attachment (the encoder takes it).
  EXPECT_EQ(codec.AddAttachment("TMRSIGN.TMS", "old signature record", ""), 0u);
  // An empty body is still a part.
  EXPECT_EQ(codec.AddText(""), 0u);
}

TEST_F(Encode, FailuresGiveTheMembersCodes) {
  encdecctx codec;
  codec.crypto = FindCryptoContext(kAlice);
  codec.flags = 3;
  std::lock_guard<std::mutex> hold(codec.crypto->lock());
  // Parts before EncodeInit are refused by the module.
  EXPECT_EQ(codec.AddTo("Bob", kBob, false), 0xE0030019u);
  EXPECT_NE(stack_texts(1).find("encdecctx::AddTo"), std::string::npos) << stack_texts(1);
  ZMSTACK_Clear(3);
  // A recipient without a certificate fails where the encrypting package checks it.
  ASSERT_EQ(codec.BeginMainMessage(), 0u);
  ASSERT_EQ(codec.AddFrom("Alice", kAlice, false), 0u);
  EXPECT_EQ(codec.AddTo("Nobody", "nobody@nowhere.test", false), 0xE0030019u);
  ZMSTACK_Clear(3);
  // Text mode: the report header text; data filled, hash left alone.
  encdecctx text;
  text.crypto = codec.crypto;
  text.hash = "unchanged";
  ASSERT_EQ(text.EncodeInit(true), 0u) << stack_texts(1);
  ASSERT_EQ(text.AddFrom("Alice", kAlice, true), 0u);
  ASSERT_EQ(text.AddTo("Bob", kBob, true), 0u);
  ASSERT_EQ(text.AddBcc("Hidden", "hidden@test.local", true), 0u);
  ASSERT_EQ(text.AddSubject("Plan", true), 0u);
  ASSERT_EQ(text.AddDate(true), 0u);
  ASSERT_EQ(text.EncodeFinal(true), 0u) << stack_texts(1);
  EXPECT_NE(text.data.find(kBob), std::string::npos) << text.data;
  EXPECT_EQ(text.data.find("hidden@test.local"), std::string::npos) << text.data;
  EXPECT_EQ(text.hash, "unchanged");
}

TEST_F(Encode, MessageFromAliceOpensWithBobsKey) {
  users_.cfg->subject_prefix = "[#] ";
  nfmessage in = plain_message("Re: [#] Plan [#] B", "Hello Bob\r\nSecond line\r\n");
  nfmessage out;
  ASSERT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
  EXPECT_EQ(in.subject, "Re: Plan [#] B");
  EXPECT_EQ(out.subject, "Re: Plan [#] B");
  EXPECT_EQ(out.senderaddr, kAlice);
  EXPECT_EQ(out.message_id, "<m1@test.local>");
  ASSERT_EQ(out.recips.size(), 1u);
  EXPECT_EQ(out.recips.front().address, kBob);
  EXPECT_TRUE(out.textbody.empty());
  ASSERT_EQ(out.atts.size(), 1u);
  const nfattSimple &container = *out.atts.front().simple;
  EXPECT_EQ(container.filename, "smime.p7m");
  EXPECT_EQ(container.mimetype, "application");
  EXPECT_EQ(container.subtype, "octet-stream");
  EXPECT_TRUE(container.contentid.empty());

  const Decoded d = decode_as(kBob, container.data);
  ASSERT_EQ(d.rc, 0) << stack_texts(1);
  EXPECT_EQ(d.flags & 3u, 3u);
  EXPECT_EQ(d.body, "Hello Bob\r\nSecond line\r\n");
  EXPECT_EQ(d.subject, "Re: Plan [#] B");
  EXPECT_EQ(d.attachments, std::vector<std::string>{"notes.txt"});

  // The same package with openssl alone: bob's key opens the envelope.
  zvtest::ScratchDir tmp;
  {
    std::ofstream f(tmp.path() + "/package", std::ios::binary);
    f << container.data;
  }
  const int status = pki_sh("openssl cms -decrypt -in " + tmp.path() + "/package -inform SMIME -inkey " +
                            pki_file("bob.key") + " -recip " + pki_file("bob.pem") + " -out " +
                            tmp.path() + "/inner >/dev/null 2>&1");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(zvtest::slurp(tmp.path() + "/inner").empty());
}

// A recipient whose domain the message's header writes in its ASCII form ("xn--...") is found
// by the certificate that holds that address, and opens the package with its key.
TEST_F(Encode, RecipientOfAnAsciiFormDomainIsFoundByItsCertificate) {
  const std::string ivan = "ivan@xn--e1afmkfd.xn--p1ai";
  ASSERT_EQ(users_.issue("ivan", ivan), 0);
  mfmessage mime("From: Alice <" + std::string(kAlice) + ">\r\nTo: Ivan <" + ivan +
                 ">\r\nSubject: Plan\r\n\r\nHello Ivan\r\n");
  nfmessage in, out;
  ASSERT_EQ(mime.mf2nf(in), 0u);
  ASSERT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
  ASSERT_EQ(out.atts.size(), 1u);
  zvtest::ScratchDir tmp;
  {
    std::ofstream f(tmp.path() + "/package", std::ios::binary);
    f << out.atts.front().simple->data;
  }
  const std::string own = users_.dir() + "/ivan";
  EXPECT_EQ(pki_sh("openssl cms -decrypt -in " + tmp.path() + "/package -inform SMIME -inkey " +
                   own + ".key -recip " + own + ".pem -out " + tmp.path() + "/inner >/dev/null 2>&1"),
            0);
  EXPECT_FALSE(zvtest::slurp(tmp.path() + "/inner").empty());
  // The outgoing header names the recipient as written.
  ASSERT_EQ(out.recips.size(), 1u);
  EXPECT_EQ(out.recips.front().address, ivan);
}

TEST_F(Encode, EmbeddedMessageIsFedInItsPlace) {
  nfmessage m = plain_message();
  nfatt inner;
  ASSERT_EQ(inner.allocEmbedded(), 0u);
  *inner.embedded = plain_message("Forwarded", "inner text\r\n");
  inner.embedded->atts.clear();
  m.add_att(inner);
  nfatt last;
  ASSERT_EQ(last.allocSimple(), 0u);
  last.simple->filename = "last.bin";
  last.simple->data = std::string("\x00\x01\x02", 3);
  m.add_att(last);
  const Decoded d = decode_as(kBob, encode_with(3, 0, 0, m));
  ASSERT_EQ(d.rc, 0) << stack_texts(1);
  // The begin and end markers of the embedded message stand between the two attachments.
  const auto begin = std::find(d.kinds.begin(), d.kinds.end(), MHD_BEGIN_ATTACH_MESSAGE);
  const auto end = std::find(d.kinds.begin(), d.kinds.end(), MHD_END_ATTACH_MESSAGE);
  ASSERT_NE(begin, d.kinds.end());
  ASSERT_NE(end, d.kinds.end());
  EXPECT_LT(begin, end);
  EXPECT_EQ(d.attachments, (std::vector<std::string>{"notes.txt", "last.bin"}));
}

TEST_F(Encode, UnknownRecipientKindStopsTheWalk) {
  nfmessage m = plain_message();
  m.recips.front().kind = 7;
  uint32_t rc = 0;
  EXPECT_TRUE(encode_with(3, 0, 0, m, &rc).empty());
  EXPECT_EQ(rc, 0xFFFFFFFFu);
}

TEST_F(Encode, NothingToDoWithoutEncryptionOrSigning) {
  users_.set("OutputMessageFlags", 0);
  nfmessage in = plain_message();
  in.senderaddr = "stranger@test.local";  // no context needed
  nfmessage out;
  EXPECT_EQ(users_.session->CreateEncoded("stranger@test.local", in, out), 0u);
  EXPECT_TRUE(out.atts.empty());
  EXPECT_TRUE(out.senderaddr.empty());
}

TEST_F(Encode, OldContainerName) {
  users_.set("OutputMessageFlags", 0x8001);
  nfmessage in = plain_message(), out;
  ASSERT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
  ASSERT_EQ(out.atts.size(), 1u);
  EXPECT_EQ(out.atts.front().simple->filename, "tmr$vlzh.zdt");
  EXPECT_EQ(decode_as(kBob, out.atts.front().simple->data).flags & 3u, 1u);
}

TEST_F(Encode, SenderWithoutContext) {
  users_.set("OutputMessageFlags", 0x8);
  nfmessage in = plain_message(), out;
  EXPECT_EQ(users_.session->CreateEncoded("nobody@test.local", in, out), 0xE0640002u);
  EXPECT_NE(stack_texts(1).find("Cryptographic context is not found for nobody@test.local"),
            std::string::npos)
      << stack_texts(1);
  EXPECT_TRUE(out.atts.empty());
}

TEST_F(Encode, SendOptionsQuestion) {
  // Asked through the user-interface module: without a display it takes the ticked boxes.
  users_.set("OutputMessageFlags", 0x29);
  {
    nfmessage in = plain_message(), out;
    ASSERT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
    ASSERT_EQ(out.atts.size(), 1u);
    EXPECT_EQ(decode_as(kBob, out.atts.front().simple->data).flags & 3u, 3u);
  }
  // A person answering: no crypto-context lock is held while the question waits.
  int asked = 0;
  bool free_while_asking = true;
  SetSendOptionsAnswer([&](uint32_t flags, int &choice) {
    ++asked;
    EXPECT_EQ(flags, 0x29u);
    for (cryptoctx &c : g_cryptoctxlist) {
      if (!c.lock().try_lock()) {
        free_while_asking = false;
        continue;
      }
      c.lock().unlock();
    }
    choice = 2;  // signed only
    return 0;
  });
  {
    nfmessage in = plain_message(), out;
    ASSERT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
    ASSERT_EQ(out.atts.size(), 1u);
    EXPECT_EQ(decode_as(kBob, out.atts.front().simple->data).flags & 3u, 2u);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(free_while_asking);
  // Both boxes cleared: nothing to do, the caller sends the message as it stands.
  SetSendOptionsAnswer([](uint32_t, int &choice) {
    choice = 0;
    return 0;
  });
  {
    nfmessage in = plain_message(), out;
    EXPECT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u);
    EXPECT_TRUE(out.atts.empty());
  }
  // Cancel: the caller decides what happens to the message; nothing is encoded or pushed.
  SetSendOptionsAnswer([](uint32_t, int &) { return 1; });
  {
    ZMSTACK_Clear(3);
    nfmessage in = plain_message(), out;
    EXPECT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0xE0020013u);
    EXPECT_TRUE(out.atts.empty());
    EXPECT_EQ(stack_texts(1), "");
  }
}

TEST_F(Encode, HeaderScanOfTheFirstAttachment) {
  nfmessage in = plain_message(), out;
  ASSERT_EQ(users_.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
  encdecctx codec;
  codec.crypto = FindCryptoContext(kBob);
  std::lock_guard<std::mutex> hold(codec.crypto->lock());
  ASSERT_EQ(codec.IsProtected(out), 0u) << stack_texts(1);
  EXPECT_EQ(codec.flags & 3u, 3u);
  // A plain first attachment is a failed scan, not a verdict: the flags stay as they were.
  encdecctx plain;
  plain.crypto = codec.crypto;
  plain.flags = 0x40;
  EXPECT_EQ(plain.IsProtected(plain_message()), 0xE0030001u);
  EXPECT_EQ(plain.flags, 0x40u);
  EXPECT_NE(stack_texts(1).find("MHA_smime_info"), std::string::npos) << stack_texts(1);
  ZMSTACK_Clear(3);
  nfmessage bare = plain_message();
  bare.atts.clear();
  EXPECT_EQ(plain.IsProtected(bare), 0xE0030001u);
  ZMSTACK_Clear(3);
}
