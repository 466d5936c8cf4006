// Which side file a downloaded message gets: the input rules over the protection that the
// header scan found, and a failed scan never taken for an unprotected message.
#include <gtest/gtest.h>

#include <filesystem>

#include "open_fixture.h"
#include "zcom.h"

using namespace open_test;

namespace {

TEST(DeliveryExtension, RulesOverTheProtectionFound) {
  Gateway gw;
  Plain two;
  two.files.push_back({"second.txt", "x", ""});
  std::string garbage = gw.plain_mime(kAlice, kBob, Plain());
  {  // a plain message whose one file is named like a container
    size_t at = garbage.find("notes.txt");
    while (at != std::string::npos) {
      // Both names have 9 characters, and the new one doesn't contain the old, so the loop ends
      // once each place that gives the file name has been changed.
      garbage.replace(at, 9, "smime.p7m");
      at = garbage.find("notes.txt");
    }
  }
  const std::string plain = gw.plain_mime(kAlice, kBob, Plain());
  // The last number is the encoder's flags: 1 encrypts, 2 signs, 3 does both. The same values are
  // expected back from the scan.
  const std::string both = gw.protected_mime(kAlice, kBob, Plain(), 3);
  const std::string encrypted = gw.protected_mime(kAlice, kBob, Plain(), 1);
  const std::string signed_only = gw.protected_mime(kAlice, kBob, Plain(), 2, "tmr$vlzh.zdt");
  const std::string two_files = gw.plain_mime(kAlice, kBob, two);
  const std::string inbox = gw.folder(kBob, "INBOX"), sent = gw.folder(kBob, "Sent"),
                    drafts = gw.folder(kBob, "Drafts");
  // The fixture makes crypto contexts for Alice and Bob only, so this address has none.
  const std::string carol = gw.cfg->users_folder + "carol@test.local/INBOX";

  struct Case {
    const char *what;
    std::string folder;
    uint32_t input;
    const std::string *text;
    const char *extension;
    uint32_t flags;  // 0x77: not written
  } cases[] = {
      {"unencrypted in INBOX, delete unencrypted", inbox, 0x1, &plain, ".hdr.dlt", 0},
      {"unencrypted elsewhere, delete unencrypted", sent, 0x1, &plain, ".hdr", 0},
      {"unsigned in Sent, delete unsigned", sent, 0x4, &encrypted, ".hdr.dlt", 1},
      {"encrypted unsigned, hide unencrypted", inbox, 0x2, &encrypted, ".hdr", 1},
      {"unencrypted elsewhere, 0x3", drafts, 0x3, &plain, ".hdr.hid", 0},
      {"S/MIME passed on unprocessed", inbox, 0x1001, &both, ".hdr.dlt", 0},
      {"two files are no container", inbox, 0x8, &two_files, ".hdr.hid", 0},
      {"signed only, hide unencrypted", inbox, 0x2, &signed_only, ".hdr.hid", 2},
      {"signed and encrypted, every rule", inbox, 0xF, &both, ".hdr", 3},
      {"no crypto context for the address", carol, 0xF, &plain, ".hdr", 0x77},
      {"container that cannot be scanned", inbox, 0xF, &garbage, ".hdr", 0},
  };
  std::filesystem::create_directories(carol);
  for (const Case &c : cases) {
    // Set again for each case, so a call that leaves the value alone shows up as 0x77 and can't
    // pass for 0.
    uint32_t flags = 0x77;
    EXPECT_EQ(gw.session->OnDeliveryExtension(c.folder, c.input, c.text->c_str(), &flags),
              c.extension)
        << c.what;
    // Flags of 0 don't tell the whole story: the container that can't be scanned also gives 0, yet
    // keeps the plain extension under every rule.
    EXPECT_EQ(flags, c.flags) << c.what;
    ZMSTACK_Clear(3);
  }
}

}  // namespace
