// NSG_*: detached note signatures made here verify with openssl cms and openssl-made ones
// verify here; check statuses and their texts; signer records; the format test.
#include <gtest/gtest.h>
#include <iconv.h>

#include <ctime>
#include <string>

#include "note_signer.h"
#include "smime_context.h"
#include "smime_fixture.h"
#include "text_codings.h"
#include "tmrsmime.h"
#include "zcom.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;
using crypto_test::read_file;
using crypto_test::to_bytes;
using crypto_test::write_file;
using smime_test::SmimeUser;

// A UTF-8 text in windows-1251, through iconv.
std::string cp1251(const std::string &utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  // A windows-1251 character takes one byte and its UTF-8 form at least one, so the input's size
  // is always enough room.
  std::string out(utf8.size(), '\0');
  char *ip = const_cast<char *>(utf8.data()), *op = out.data();
  size_t il = utf8.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
  iconv_close(cd);
  // ol now counts the unused bytes. Two Cyrillic letters are 4 bytes in UTF-8; 2 are written, ol
  // is 2, and the text is cut to 2.
  out.resize(out.size() - ol);
  return out;
}

// Indexed by the result of note_status, so the order is fixed; the last text also serves the
// statuses that have none of their own.
const char *const kTexts[] = {
    "Статус проверки ЭЦП: ПОДПИСЬ ВЕРНА",
    "Статус проверки ЭЦП: ПОДПИСЬ НЕ ВЕРНА",
    "Статус проверки ЭЦП: НЕ НАЙДЕН СЕРТИФИКАТ ПОДПИСАВШЕГО",
    "Статус проверки ЭЦП: ОШИБКА ПРОВЕРКИ СЕРТИФИКАТА ПОДПИСАВШЕГО",
    "Статус проверки ЭЦП: ОШИБКА ПРОВЕРКИ ПОДПИСИ",
};

// Borrows the bytes without copying them, so b must outlive the blob.
CcaBlob blob(const Bytes &b) { return CcaBlob{const_cast<BYTE *>(b.data()), DWORD(b.size())}; }

// Looks for the code and the text side by side in the form stack_texts prints. The text may be
// just the beginning of an entry, which lets tests name a step and leave out the rest.
bool has_entry(int stack, uint32_t code, const std::string &text) {
  std::string all = smime_test::stack_texts(stack);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X ", code);
  size_t at = all.find(std::string(hex) + text);
  return at != std::string::npos;
}

class NoteSign : public ::testing::Test {
 protected:
  SmimeUser user;
  Pki &pki = Pki::get();
  Bytes data = to_bytes("Note text\r\n\x01\x02\x00\xff and more");

  // The openssl commands read files, so the two CA certificates are joined into one file for
  // -CAfile and the note is also written to disk.
  NoteSign() {
    pki.sh("cat " + pki.pem("root") + " " + pki.pem("ica") + " >" + user.ws.file("ca.pem"));
    write_file(user.ws.file("data"), data);
  }
  Bytes sign_here() {
    NSG_SIGNATURE sig{};
    EXPECT_EQ(NSG_sign_note(user.ctx, DWORD(data.size()), data.data(), &sig), 0)
        << smime_test::stack_texts(1);
    // The bytes must be copied before NSG_free_signature, which releases them and resets both
    // fields.
    Bytes out(sig.Data, sig.Data + sig.Length);
    NSG_free_signature(user.ctx, &sig);
    EXPECT_EQ(sig.Data, nullptr);
    EXPECT_EQ(sig.Length, 0u);
    return out;
  }
  // openssl cms -sign over the data file by user (extra: more options); the DER signature.
  Bytes sign_openssl(const std::string &cert, const std::string &key,
                     const std::string &extra = "") {
    // The same file is overwritten by each call; callers keep the returned bytes, not the path.
    // extra comes after the default options, so a second -md replaces the first and a second
    // -signer adds another signer.
    std::string out = user.ws.file("ossl.sig");
    EXPECT_EQ(pki.sh("openssl cms -sign -binary -nosmimecap -md md_gost12_256 -signer " + cert +
                     " -inkey " + key + " " + extra + " -outform DER -in " + user.ws.file("data") +
                     " -out " + out + " 2>/dev/null"),
              0);
    return read_file(out);
  }
  // Returns NSG_check_note's result: 0 for a correct signature, 1 for one that does not verify but
  // still yields a record, and -1 with no record. A record must be released with
  // NSG_free_verification.
  int check(const Bytes &content, const Bytes &sig, NSG_VERIFICATION **v) {
    CcaBlob s = blob(sig);
    return NSG_check_note(user.ctx, DWORD(content.size()), content.data(), &s, v);
  }
};

// Statuses 0 to 4 stand for themselves. Anything else, here 5, -1 and the largest int, falls to 4,
// the general check error.
TEST(NoteStatusTexts, EveryStatus) {
  struct Case {
    int status, text;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {-1, 4}, {0x7FFFFFFF, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(smime::note_status(c.status), c.text);
    EXPECT_EQ(std::string(smime::note_status_text(c.status)), cp1251(kTexts[c.text]));
  }
}

TEST_F(NoteSign, OurSignaturesVerifyWithOpenssl) {
  // CertificateFlags 1 puts the signer's certificate into the signature; 0 leaves it out.
  for (uint32_t flags : {1u, 0u}) {
    SCOPED_TRACE(flags);
    user.set("CertificateFlags", flags);
    write_file(user.ws.file("sig"), sign_here());
    // With flags 1 openssl gets no certificate from the test, so it can verify only if the
    // signature carries one. With 0 Alice's certificate has to be supplied.
    std::string certfile = flags ? "" : " -certfile " + pki.pem("alice");
    std::string verify = "openssl cms -verify -binary -inform DER -in " + user.ws.file("sig") +
                         " -CAfile " + user.ws.file("ca.pem") + certfile + " -out /dev/null";
    // The signature is detached, so the note itself is handed over with -content.
    EXPECT_EQ(pki.sh(verify + " -content " + user.ws.file("data") + " 2>/dev/null"), 0);
    // A changed byte of the content fails.
    Bytes changed = data;
    // Turns the leading "N" (0x4E) into "n" (0x6E).
    changed[0] ^= 0x20;
    write_file(user.ws.file("changed"), changed);
    EXPECT_NE(pki.sh(verify + " -content " + user.ws.file("changed") + " 2>/dev/null"), 0);
  }
}

TEST_F(NoteSign, CorrectSignaturesVerifyHere) {
  // Taken before the signatures are made, as the lower bound for their signing times.
  time_t before = std::time(nullptr);
  struct Case {
    const char *what;
    Bytes sig;
    std::string alias;
    int own;
  } cases[] = {
      {"made here", sign_here(), "Alice", 1},
      {"openssl, alice", sign_openssl(pki.pem("alice"), pki.key("alice")), "Alice", 1},
      {"openssl, bob without certificate",
       sign_openssl(pki.pem("bob"), pki.key("bob"), "-nocerts -md md_gost94"), "Bob", 0},
      {"openssl, carol", sign_openssl(pki.pem("carol"), pki.key("carol")), "Carol", 0},
  };
  // The case signed without a certificate must still end with Cert set, so Bob's certificate has
  // to be found outside the signature. IsOwn follows the signer and not the tool: Alice's openssl
  // signature counts as own too.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NSG_VERIFICATION *v = nullptr;
    ASSERT_EQ(check(data, c.sig, &v), 0) << smime_test::stack_texts(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Status, CCD_CORRECT);
    EXPECT_EQ(std::string(v->StatusText), cp1251(kTexts[0]));
    // The certificate found for the signer is kept and named.
    EXPECT_NE(v->Cert, nullptr);
    EXPECT_NE(std::string(v->Name).find("CN=" + c.alias), std::string::npos) << v->Name;
    EXPECT_EQ(std::string(v->Alias), c.alias);
    EXPECT_EQ(v->NotesName, nullptr);
    EXPECT_EQ(v->IsOwn, c.own);
    // The signing time must follow the real clock, although the fixture sets the test clock to
    // 2020. One second of slack on both sides allows for rounding.
    int64_t t = smime::filetime_to_unix(v->SignTime);
    EXPECT_GE(t, int64_t(before) - 1);
    EXPECT_LE(t, int64_t(std::time(nullptr)) + 1);
    EXPECT_EQ(NSG_free_verification(user.ctx, v), 0);
  }
}

TEST_F(NoteSign, SignaturesThatDoNotVerify) {
  // A signer whose certificate is in no store and not in the signature.
  std::string stranger = user.ws.file("stranger");
  // A self-signed pair made just for this test, so its certificate is unknown to the stores;
  // -nocerts below keeps it out of the signature as well.
  ASSERT_EQ(pki.sh("openssl req -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -days 30 "
                   "-subj /CN=Stranger -keyout " +
                   stranger + ".key -out " + stranger + ".pem 2>/dev/null"),
            0);
  Bytes good = sign_here();
  Bytes changed = data;
  changed[data.size() - 1] ^= 0x01;
  Bytes bad_sig = good;
  bad_sig[bad_sig.size() - 5] ^= 0x40;  // inside the signature value
  // Revoked, untrusted and unknown signers all end in status 2, because the search for a usable
  // certificate fails; only the crypto module's code tells them apart. Changed content and a
  // changed signature value share both the status and the code.
  struct Case {
    const char *what;
    Bytes content, sig;
    int status;
    const char *zdms_step;  // the step whose failure is on stack 1
    int zdms_code;          // and the crypto module's reason
  } cases[] = {
      {"flipped content byte", changed, good, 1, "CCA_check_mem_sep", 0x4018},
      {"flipped signature byte", data, bad_sig, 1, "CCA_check_mem_sep", 0x4018},
      {"revoked signer", data, sign_openssl(pki.pem("rev"), pki.key("rev")), 2,
       "CCA_find_cert_by_serial", 0x4054},
      {"signer under an untrusted root", data, sign_openssl(pki.pem("rogue"), pki.key("rogue")), 2,
       "CCA_find_cert_by_serial", 0x4060},
      {"unknown signer", data, sign_openssl(stranger + ".pem", stranger + ".key", "-nocerts"), 2,
       "CCA_find_cert_by_serial", 0x4027},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Entries of the previous case would otherwise satisfy the has_entry check below.
    ZMSTACK_Clear(3);
    NSG_VERIFICATION *v = nullptr;
    // 1 means the check ran and gave a negative answer, so there is a record to read and to free.
    ASSERT_EQ(check(c.content, c.sig, &v), 1) << smime_test::stack_texts(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Status, c.status);
    EXPECT_EQ(std::string(v->StatusText), cp1251(kTexts[c.status]));
    EXPECT_TRUE(has_entry(1, 0xE06E001Du, std::string("Error in function ") + c.zdms_step))
        << smime_test::stack_texts(1);
    EXPECT_EQ(CCA_get_code_error(user.ctx->Cca), c.zdms_code);
    // With no certificate found, Name and Alias are still real strings, "Unknown" and empty, so a
    // caller can print them. With status 1 the signer was found and only the signature failed, so
    // Cert is kept.
    if (c.status == 2) {
      EXPECT_EQ(v->Cert, nullptr);
      EXPECT_EQ(std::string(v->Name), "Unknown");
      EXPECT_EQ(std::string(v->Alias), "");
    } else {
      EXPECT_NE(v->Cert, nullptr);
    }
    NSG_free_verification(user.ctx, v);
  }
  ZMSTACK_Clear(3);
}

TEST_F(NoteSign, NotASignature) {
  Bytes good = sign_here();
  // The second -signer and -inkey pair gives a well-formed signature with two signers, which must
  // be refused just like broken data.
  Bytes two = sign_openssl(pki.pem("alice"), pki.key("alice"),
                           "-signer " + pki.pem("carol") + " -inkey " + pki.key("carol"));
  struct Case {
    const char *what;
    Bytes sig;
  } cases[] = {
      {"the data itself", data},
      {"cut signature", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"two signers", two},
      {"empty", Bytes()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZMSTACK_Clear(3);
    // Starts as a non-null dummy, so the null seen afterwards proves that the failed check set it.
    NSG_VERIFICATION *v = reinterpret_cast<NSG_VERIFICATION *>(1);
    EXPECT_EQ(check(data, c.sig, &v), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_TRUE(has_entry(1, 0xE06E001Du,
                          "Error in function CCA_sender_signed_data. Calling function: "
                          "NSG_check_note"))
        << smime_test::stack_texts(1);
    CcaBlob s = blob(c.sig);
    EXPECT_EQ(NSG_test_sign_format(user.ctx, &s), -1);
    // Left uninitialised on purpose of the checks below: a failing NSG_get_signer must itself set
    // Cert and Name to null.
    NSG_SIGNER signer;
    EXPECT_EQ(NSG_get_signer(user.ctx, &s, &signer), -1);
    EXPECT_EQ(signer.Cert, nullptr);
    EXPECT_EQ(signer.Name, nullptr);
  }
  // The format test receives no note, so it judges the form of the signature and not whether it
  // matches any content.
  CcaBlob s = blob(good);
  EXPECT_EQ(NSG_test_sign_format(user.ctx, &s), 0);
  ZMSTACK_Clear(3);
}

// The record read from the signature alone must agree with the one from the full check, down to
// both halves of the signing time.
TEST_F(NoteSign, SignerRecords) {
  Bytes sig = sign_here();
  NSG_VERIFICATION *v = nullptr;
  ASSERT_EQ(check(data, sig, &v), 0);
  CcaBlob s = blob(sig);
  NSG_SIGNER signer;
  ASSERT_EQ(NSG_get_signer(user.ctx, &s, &signer), 0);
  EXPECT_EQ(std::string(signer.Name), std::string(v->Name));
  EXPECT_EQ(std::string(signer.Alias), "Alice");
  EXPECT_EQ(signer.IsOwn, 1);
  EXPECT_NE(signer.Cert, nullptr);
  EXPECT_EQ(signer.SignTime.dwLowDateTime, v->SignTime.dwLowDateTime);
  EXPECT_EQ(signer.SignTime.dwHighDateTime, v->SignTime.dwHighDateTime);
  // Releases the fields and nulls them but not the record, which is a local variable and is filled
  // again for Bob below.
  NSG_free_signer(user.ctx, &signer);
  EXPECT_EQ(signer.Cert, nullptr);
  EXPECT_EQ(signer.Name, nullptr);
  EXPECT_EQ(signer.Alias, nullptr);

  // The current user's record comes from the context's own certificate. Nothing was signed, so its
  // time is zero.
  NSG_SIGNER me;
  ASSERT_EQ(NSG_get_current_user(user.ctx, &me), 0);
  EXPECT_EQ(me.IsOwn, 1);
  EXPECT_EQ(std::string(me.Name), std::string(MHA_get_owner(user.ctx)));
  EXPECT_EQ(std::string(me.Alias), "Alice");
  EXPECT_NE(me.Cert, nullptr);
  EXPECT_EQ(me.SignTime.dwLowDateTime, 0u);
  EXPECT_EQ(me.SignTime.dwHighDateTime, 0u);
  NSG_free_signer(user.ctx, &me);

  // Bob's record: not the context's own certificate.
  Bytes bob = sign_openssl(pki.pem("bob"), pki.key("bob"), "-md md_gost94");
  // s now borrows Bob's bytes; v still belongs to the first signature and is freed at the end.
  s = blob(bob);
  ASSERT_EQ(NSG_get_signer(user.ctx, &s, &signer), 0);
  EXPECT_EQ(signer.IsOwn, 0);
  EXPECT_EQ(std::string(signer.Alias), "Bob");
  NSG_free_signer(user.ctx, &signer);
  NSG_free_verification(user.ctx, v);
}

// A null record is accepted with a context, and a zeroed record even without one, so cleanup code
// can run whatever was filled before.
TEST_F(NoteSign, FreeFunctionsAcceptNull) {
  EXPECT_EQ(NSG_free_signer(user.ctx, nullptr), 0);
  EXPECT_EQ(NSG_free_verification(user.ctx, nullptr), 0);
  EXPECT_EQ(NSG_free_signature(user.ctx, nullptr), 0);
  NSG_SIGNATURE empty{};
  EXPECT_EQ(NSG_free_signature(nullptr, &empty), 0);
  NSG_SIGNER none{};
  EXPECT_EQ(NSG_free_signer(nullptr, &none), 0);
}

// Without the personal certificate signing fails with -1, leaves sig.Data null and names the
// failing step on stack 1; asking for the current user fails too. The fixture's destructor calls
// MHA_zcert_final once more on the same context.
TEST(NoteSignWithoutCertificate, FailsWithItsSteps) {
  SmimeUser user;
  MHA_zcert_final(user.ctx);  // the personal certificate is gone
  ZMSTACK_Clear(3);
  Bytes data = to_bytes("x");
  NSG_SIGNATURE sig{};
  EXPECT_EQ(NSG_sign_note(user.ctx, DWORD(data.size()), data.data(), &sig), -1);
  EXPECT_EQ(sig.Data, nullptr);
  EXPECT_TRUE(has_entry(1, 0xE06E001Du,
                        "Error in function CCA_sign_mem_sep. Calling function: NSG_sign_note"))
      << smime_test::stack_texts(1);
  NSG_SIGNER me;
  EXPECT_EQ(NSG_get_current_user(user.ctx, &me), -1);
  // A null context and a null note are both refused with -1.
  EXPECT_EQ(NSG_sign_note(nullptr, 1, data.data(), &sig), -1);
  EXPECT_EQ(NSG_sign_note(user.ctx, 1, nullptr, &sig), -1);
  ZMSTACK_Clear(3);
}

}  // namespace
