// Modified UTF-7 mailbox names, special-folder names, path and address helpers.
#include <gtest/gtest.h>

#include <random>

#include "core/text/mailbox_names.h"

namespace {

// windows-1251 texts.
const std::string k_inbox_ru = "\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5";                  // Входящие
// A hex escape takes in as many hex digits as follow it, so the space before the 1 also ends \xE0
// here.
const std::string k_folder1_ru = "\xCF\xE0\xEF\xEA\xE0 1";                           // Папка 1
const std::string k_sent_ru = "\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xED\xFB\xE5";    // Отправленные
const std::string k_trash_ru = "\xCA\xEE\xF0\xE7\xE8\xED\xE0";                        // Корзина
const std::string k_spam_ru = "\xD1\xEF\xE0\xEC";                                     // Спам
const std::string k_archive_ru = "\xC0\xF0\xF5\xE8\xE2";                              // Архив
const std::string k_drafts_ru = "\xD7\xE5\xF0\xED\xEE\xE2\xE8\xEA\xE8";              // Черновики
// The letter ё is 0xB8, outside the run 0xC0 to 0xFF that holds the other Russian letters, so a
// name test built on that run alone would miss this one.
const std::string k_deleted_yo_ru = "\xD3\xE4\xE0\xEB\xB8\xED\xED\xFB\xE5";          // Удалённые
const std::string k_junk_ru =
    "\xCD\xE5\xE6\xE5\xEB\xE0\xF2\xE5\xEB\xFC\xED\xE0\xFF \xEF\xEE\xF7\xF2\xE0";     // Нежелательная почта

// Each row is checked in both directions. Cyrillic letters become big-endian UTF-16 in base64
// between "&" and "-": П is 04 1F, bits 000001 000001 1111, written BB8 once the last group is
// filled with zeros. The run closes before the space, so " 1" stays plain. A literal "&" is
// written "&-", and the alphabet has "," where usual base64 has "/", which leaves "/" free to
// separate folders.
TEST(ModifiedUtf7, RoundTripsOfNames) {
  const struct {
    std::string host;
    std::string wire;
  } cases[] = {
      {k_inbox_ru, "&BBIERQQ+BDQETwRJBDgENQ-"},
      {"A&B", "A&-B"},
      {k_folder1_ru, "&BB8EMAQ,BDoEMA- 1"},
      {"INBOX/" + k_folder1_ru + "/&x", "INBOX/&BB8EMAQ,BDoEMA- 1/&-x"},
      {"", ""},
      {"plain ~name", "plain ~name"},
  };
  for (const auto &c : cases) {
    // The value 99 is no result of either call, so the checks for 0 prove that success is written
    // to status and not merely left there. It is put back before the second call for the same
    // reason.
    int status = 99;
    EXPECT_EQ(host_to_utf7m(c.host, status), c.wire);
    EXPECT_EQ(status, 0);
    status = 99;
    EXPECT_EQ(utf7m_to_host(c.wire, status), c.host);
    EXPECT_EQ(status, 0);
  }
}

// Every windows-1251 byte, alone and all together, survives the round trip.
TEST(ModifiedUtf7, EveryHostByteRoundTrips) {
  std::string all;
  // Zero is left out, and 0x98 is included although the windows-1251 table assigns it no
  // character: the converter must still carry that byte there and back.
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    all += one;
    int status = -1;
    const std::string wire = host_to_utf7m(one, status);
    ASSERT_EQ(status, 0) << b;
    // Both bounds are needed whatever the sign of char: a raw byte such as 0xC2 is negative where
    // char is signed and fails the lower bound, and is 194 where it is unsigned and fails the
    // upper one.
    for (char c : wire) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << b;
    EXPECT_EQ(utf7m_to_host(wire, status), one) << b;
    EXPECT_EQ(status, 0);
  }
  int status = -1;
  // The inner call finishes before the outer one starts, so status ends up with the decoder's
  // result. A failed encoding would show in the compared text instead.
  EXPECT_EQ(utf7m_to_host(host_to_utf7m(all, status), status), all);
  EXPECT_EQ(status, 0);
}

// On failure the returned string is the error message, not a name, so a caller has to look at
// status before using it. The rows differ in what breaks: no closing "-", an odd byte count,
// surrogates out of order, or a character the host charset lacks. For example Ti0 gives the bits
// 010011 100010 110100, that is 4E 2D, or 20013 in decimal.
TEST(ModifiedUtf7, ClientNamesThatFail) {
  const struct {
    const char *wire;
    const char *message;
  } cases[] = {
      {"&BB8", "RemoveBase64 error: Couldn't find the end of Base64 substring"},
      {"abc&", "RemoveBase64 error: Couldn't find the end of Base64 substring"},
      // three bytes of UTF-16: an odd length
      {"&BB8E-", "utf16r::Parse error: the length of sequence must be even"},
      // a lone lead surrogate D800
      {"&2AA-", "utf16r::Parse error: the sequence ends improperly"},
      // a trail surrogate DC00 first
      {"&3AA-", "utf16r::Parse error: high(lead) surrogate value is out of range at position 0"},
      // U+4E2D has no windows-1251 byte
      {"&Ti0-", "unicode_to_cp1251 error: cannot convert code point 20013 to cp1251 character"},
  };
  for (const auto &c : cases) {
    // Starting from the success value shows that the call itself sets -1.
    int status = 0;
    EXPECT_EQ(utf7m_to_host(c.wire, status), c.message) << c.wire;
    EXPECT_EQ(status, -1) << c.wire;
  }
}

// This variant writes no "=" padding, so the length of the last group alone tells how many bytes
// it holds: two characters for one byte, three for two.
TEST(ModifiedUtf7, Base64mAgainstKnownValuesAndRoundTrips) {
  EXPECT_EQ(Base64mEncode(""), "");
  // The byte 04 is 00000100: the first six bits give 1, "B", and the last two, filled up with four
  // zeros, give 0, "A".
  EXPECT_EQ(Base64mEncode("\x04"), "BA");
  EXPECT_EQ(Base64mEncode("\x04\x1F"), "BB8");
  // FB FF FF splits into 62, 63, 63, 63, which covers the last two letters of the alphabet, "+"
  // and ",".
  EXPECT_EQ(Base64mEncode("\xFB\xFF\xFF"), "+,,,");
  EXPECT_EQ(Base64mEncode("\xFF\xFF\xFF"), ",,,,");
  EXPECT_EQ(Base64mDecode("B"), std::string(1, '\x04'));  // six bits and two zero bits
  // Three characters give 18 bits: two whole bytes, and two spare bits that are dropped. The
  // expected string needs its explicit length because its second byte is zero.
  EXPECT_EQ(Base64mDecode("B*A"), std::string("\x04\x00", 2));  // '*' counts as 0
  // The fixed seed gives the same bytes in each run, so a failure can be repeated. Lengths 0 to 63
  // go through all three remainders modulo 3, and with them each shape of the last group.
  std::mt19937 rng(7);
  for (size_t n = 0; n < 64; ++n) {
    std::string bytes(n, '\0');
    for (char &c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(Base64mDecode(Base64mEncode(bytes)), bytes) << n;
  }
}

// The matching rules differ from name to name. "inbox", "sent" and "trash" are found in lower
// case, but "drafts" and "deleted items" are not. "SentMail" and the Russian deleted folder with "
// 2" behind it match by their beginning, while "Trash2" does not. A name without a match comes
// back unchanged.
TEST(SpecialFolders, ToSpecialTable) {
  const struct {
    std::string name;
    std::string special;
  } cases[] = {
      {"inbox", "INBOX"},           {"INBOX", "INBOX"},          {k_inbox_ru, "INBOX"},
      {"Sent Items", "Sent"},       {"SentMail", "Sent"},        {"sent", "Sent"},
      {k_sent_ru, "Sent"},          {k_drafts_ru, "Drafts"},     {"Drafts", "Drafts"},
      {"drafts", "drafts"},         {"Deleted Items", "Deleted"}, {"deleted items", "deleted items"},
      {"trash", "Deleted"},         {"Trash2", "Trash2"},        {k_trash_ru, "Deleted"},
      {k_deleted_yo_ru + " 2", "Deleted"},
      {"Junk E-mail", "Junk"},      {"SPAM", "Junk"},            {k_spam_ru, "Junk"},
      {k_junk_ru, "Junk"},          {k_archive_ru, k_archive_ru}, {"Archive", "Archive"},
  };
  for (const auto &c : cases) EXPECT_EQ(ToSpecial(c.name), c.special) << c.name;
}

// IsSpecialFolder knows just the names that ToSpecial produces, in that exact case. "Sent Items"
// gives 0 until it has been through ToSpecial.
TEST(SpecialFolders, IsSpecialRootParentAndRootToSpecial) {
  for (const char *n : {"INBOX", "Sent", "Drafts", "Junk", "Deleted"}) EXPECT_EQ(IsSpecialFolder(n), 1);
  for (const char *n : {"inbox", "Sent Items", "", "Trash"}) EXPECT_EQ(IsSpecialFolder(n), 0);

  // GetRootParent returns the first component and stores its offset in start. The 9 makes sure
  // that the offset is written: 1 when a leading separator is skipped, 0 when there is none.
  size_t start = 9;
  EXPECT_EQ(GetRootParent("/a/b", start), "a");
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(GetRootParent("a\\b", start), "a");
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(GetRootParent("single", start), "single");

  // RootToSpecial rewrites its argument in place and returns the same text. The leading separator
  // and the deeper components are kept.
  std::string path = "/" + k_sent_ru + "/2024";
  EXPECT_EQ(RootToSpecial(path), "/Sent/2024");
  EXPECT_EQ(path, "/Sent/2024");
  path = k_inbox_ru;
  EXPECT_EQ(RootToSpecial(path), "INBOX");
  // Just the first component is translated, so an inbox name below another folder keeps its own
  // spelling.
  path = "Other/" + k_inbox_ru;
  EXPECT_EQ(RootToSpecial(path), "Other/" + k_inbox_ru);
}

// The address is the component with an "@" that has a separator on both sides, and it is returned
// in lower case.
TEST(PathAndAddress, EmailFromPath) {
  EXPECT_EQ(EmailFromPath("/data/users/Alice.Smith@Example.COM/INBOX/1.eml.hdr"),
            "alice.smith@example.com");
  EXPECT_EQ(EmailFromPath("C:\\root\\users\\bob@x.ru\\Sent"), "bob@x.ru");
  // Nothing follows the address here and nothing precedes it in the next case, so both give an
  // empty string although an address is present.
  EXPECT_EQ(EmailFromPath("/data/users/bob@x.ru"), "");
  EXPECT_EQ(EmailFromPath("bob@x.ru/INBOX"), "");
  EXPECT_EQ(EmailFromPath("/data/users/INBOX"), "");
}

TEST(PathAndAddress, ArgToEmail) {
  const struct {
    const char *text;
    uint32_t rc;
    const char *address;
  } cases[] = {
      {"<alice@x.ru>", 0, "alice@x.ru"},
      {"FROM: <alice@x.ru>", 0, "alice@x.ru"},
      {"alice@x.ru", 0, "alice@x.ru"},
      {"to:alice@x.ru", 0xE0730006u, ""},
      {"<alice@x.ru", 0xE0730006u, ""},
      {"a>b<c@d", 0, "c@d"},
  };
  for (const auto &c : cases) {
    // A new string for each row keeps an address found earlier from hiding what a refused text
    // leaves behind.
    std::string address;
    EXPECT_EQ(ArgToEmail(c.text, address), c.rc) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(PathAndAddress, CaseInsensitiveComparisons) {
  // The comparison folds Latin case and takes "\" and "/" as equal, so both spellings of one
  // Windows path compare equal.
  EXPECT_EQ(stricmp_strings("C:\\Root\\Sent", "c:/root/sent"), 0);
  EXPECT_LT(stricmp_strings("/a/b", "/a/c"), 0);
  // As a signed char 0xE0 would be -32 and sort before "b", which is 0x62.
  EXPECT_GT(stricmp_strings("/a/\xE0", "/a/b"), 0);  // bytes compare unsigned
  EXPECT_NE(stricmp_strings("/a/\xC0", "/a/\xE0"), 0);  // Cyrillic case is not folded
  EXPECT_EQ(ifind("Hello World", "WORLD"), 6u);
  EXPECT_EQ(ifind("Hello", "xyz"), std::string::npos);
}

// A name counts only as a whole component, compared without case, and an empty name matches
// nothing. The part of the path covered by the root is skipped first: with root /data/Sent/users
// the path /data/Sent/users/a@b/INBOX/1.eml.hdr leaves a@b/INBOX/1.eml.hdr, which gives 0 for
// "Sent". For /data/Sent/users2 the root ends inside a component, so nothing is skipped and the
// result is 1.
TEST(PathAndAddress, PathHasComponentLooksAtEveryComponentBelowTheRoot) {
  const struct {
    const char *path;
    const char *name;
    const char *root;
    int expected;
  } cases[] = {
      {"C:\\x\\Sent Items\\1", "Sent", "", 0},
      {"C:\\x\\Sent\\1", "Sent", "", 1},
      {"/data/users/a@b/Sent", "Sent", "", 1},
      // a longer component before the real one
      {"/INBOXdata/users/a@b/INBOX/1.eml.hdr", "INBOX", "", 1},
      {"/INBOXdata/users/a@b/Drafts/1.eml.hdr", "INBOX", "", 0},
      // a folder above the store named like a mailbox
      {"/data/Sent/users/a@b/INBOX/1.eml.hdr", "Sent", "/data/Sent/users", 0},
      {"/data/Sent/users/a@b/Sent/1.eml.hdr", "Sent", "/data/Sent/users/", 1},
      {"/DATA/sent/Users/a@b/INBOX/x", "Sent", "\\data\\Sent\\users", 0},
      // a path outside the root is examined whole
      {"/elsewhere/Sent/x", "Sent", "/data/Sent/users", 1},
      // the root is a whole prefix, not a text prefix
      {"/data/Sent/users2/a@b/x", "Sent", "/data/Sent/users", 1},
      {"/data/users/a@b/INBOX", "a@b", "/data/users", 1},
      {"/data/users/a@b/INBOX", "", "", 0},
      {"/data/users/a@b/inbox", "INBOX", "", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(path_has_component(c.path, c.name, c.root), c.expected) << c.path << " " << c.name;

  // The form with two arguments uses the root stored by set_store_root.
  set_store_root("/data/Sent/users");
  EXPECT_EQ(path_has_component("/data/Sent/users/a@b/INBOX/1", "Sent"), 0);
  EXPECT_EQ(path_has_component("/data/Sent/users/a@b/Sent/1", "Sent"), 1);
  // The stored root outlives this test, so it is emptied again. The last check shows the effect:
  // the same path now gives 1, as the Sent folder above the store is looked at too.
  set_store_root("");
  EXPECT_EQ(path_has_component("/data/Sent/users/a@b/INBOX/1", "Sent"), 1);
}

}  // namespace
