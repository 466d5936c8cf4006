// What a decode leaves behind besides its objects: the result-detail file of the checked
// message, the inner signed message of a decode that ends with 1, and the end of the decode
// when an attachment signature cannot be checked at all. The packages carry a record file
// ("TMRSIGN.TMS") that the test makes itself, so that the message signature stays correct
// while the attachment check finds a changed attachment or a damaged signature.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "smime_fixture.h"
#include "text_codings.h"
#include "tmrsmime.h"
#include "zcom.h"

using namespace smime_test;
namespace fs = std::filesystem;

namespace {

const std::string kAttachment = "first attachment";

// A record file signed by the user over data, naming the attachment "a.txt".
std::string record_file(SmimeUser &user, const std::string &data) {
  MHA_FILE file{};
  std::string bytes = data;
  file.Data = reinterpret_cast<BYTE *>(bytes.data());
  file.Length = DWORD(bytes.size());
  std::snprintf(file.Name, sizeof file.Name, "%s", "a.txt");
  MHA_FILE out{};
  EXPECT_EQ(MHA_make_tmrsign(user.ctx, &file, 1, nullptr, &out), 0) << stack_texts(1);
  std::string text(reinterpret_cast<char *>(out.Data), out.Length);
  MHA_free(out.Data);
  return text;
}

// A correctly signed package holding "a.txt" and the given record file.
std::string package_with(SmimeUser &user, const std::string &records, uint32_t flags) {
  Items items;
  items.begin();
  standard_headers(items);
  items.attachment("a.txt", kAttachment, 1).attachment("TMRSIGN.TMS", records, 2).body("b").end();
  int rc = -1;
  std::string pkg = user.encode(items, flags | MHD_SIGNED_DATA | MHD_NO_ATTACH_SIGN, &rc);
  EXPECT_EQ(rc, 0) << stack_texts(1);
  return pkg;
}

// The record of a.txt as it is, the record of other bytes (a changed attachment), and the
// record of a.txt whose signature's last byte is damaged (the signature still parses).
struct Records {
  std::string good, changed, damaged;
  explicit Records(SmimeUser &user) {
    good = record_file(user, kAttachment);
    changed = record_file(user, "other bytes");
    damaged = good;
    damaged.back() = char(damaged.back() ^ 0x5A);
  }
};

struct Decoded {
  int rc = -2;
  int flags = 0;
  MHA_RESULT *result = nullptr;
  MHA_SMIME *inner = nullptr;
};

Decoded decode(SmimeUser &user, std::string &package, int flags) {
  Decoded d;
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(package.data());
  m.Length = DWORD(package.size());
  d.flags = flags;
  d.rc = MHA_decode_init(user.ctx, &m, &d.flags, &d.result, &d.inner);
  MHA_decode_final(user.ctx);
  return d;
}

void release(SmimeUser &user, Decoded &d) {
  MHA_result_free(user.ctx, d.result);
  MHA_smime_free(user.ctx, d.inner);
  d = Decoded{};
}

std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The report of every checked message, correct or not, is saved under its subject when the
// decode asks for it (0x10) and the settings have InputMessageFlags 0x10; otherwise nothing.
TEST(DecodeOutcome, ResultDetailFileOfEachCheckedMessage) {
  SmimeUser user({{"InputMessageFlags", 0x10}});
  ASSERT_EQ(user.init_result, 0);
  const std::string results = user.ws.file("results");
  ASSERT_EQ(mkdir(results.c_str(), 0700), 0);
  user.set_text("SaveProcessedPath", results);
  Records records(user);
  std::string good = package_with(user, records.good, 0);
  std::string changed = package_with(user, records.changed, MHD_ENCRYPTED_DATA);

  Decoded d = decode(user, good, MHD_ARCHIVE_RESULT);
  ASSERT_EQ(d.rc, 0) << stack_texts(1);
  ASSERT_NE(d.result->Report, nullptr);
  const std::string first_report = d.result->Report;
  release(user, d);
  ASSERT_EQ(files_in(results), std::vector<std::string>{"Plan.tmd"});
  EXPECT_EQ(read_text(results + "/Plan.tmd"), first_report);

  d = decode(user, changed, MHD_ARCHIVE_RESULT);
  ASSERT_EQ(d.rc, 1) << stack_texts(1);
  ASSERT_NE(d.result->Report, nullptr);
  const std::string second_report = d.result->Report;
  release(user, d);
  EXPECT_NE(second_report, first_report);
  ASSERT_EQ(files_in(results), (std::vector<std::string>{"Plan.tmd", "Plan~1.tmd"}));
  EXPECT_EQ(read_text(results + "/Plan~1.tmd"), second_report);

  // Without the decode flag, or without the setting, nothing more is written.
  d = decode(user, good, 0);
  EXPECT_EQ(d.rc, 0);
  release(user, d);
  user.set("InputMessageFlags", 0);
  d = decode(user, changed, MHD_ARCHIVE_RESULT);
  EXPECT_EQ(d.rc, 1);
  release(user, d);
  EXPECT_EQ(files_in(results).size(), 2u);
}

// A decode that ends with 1 (an attachment whose signed hash differs) still hands out the
// inner signed message when 0x20 asks for it, and only then.
TEST(DecodeOutcome, InnerMessageWithResultOne) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  Records records(user);
  std::string changed = package_with(user, records.changed, MHD_ENCRYPTED_DATA);
  Decoded d = decode(user, changed, MHD_RETURN_INNER);
  ASSERT_EQ(d.rc, 1) << stack_texts(1);
  ASSERT_NE(d.result, nullptr);
  EXPECT_EQ(d.result->StatusSign, CCD_BAD_SIGNATURE);
  ASSERT_NE(d.inner, nullptr);
  const std::string inner(reinterpret_cast<char *>(d.inner->Data), d.inner->Length);
  EXPECT_NE(inner.find("multipart/signed"), std::string::npos) << inner.substr(0, 200);
  EXPECT_NE(inner.find(smime::hex_encode_name("TMRSIGN.TMS")), std::string::npos);
  release(user, d);
  d = decode(user, changed, 0);
  EXPECT_EQ(d.rc, 1);
  EXPECT_EQ(d.inner, nullptr);
  release(user, d);
}

// An attachment signature that the crypto module cannot check ends the decode with -1 and
// the crypto error for the user, instead of a result with a failed status.
TEST(DecodeOutcome, UncheckableAttachmentSignatureFailsTheDecode) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  Records records(user);
  for (uint32_t protection : {0u, uint32_t(MHD_ENCRYPTED_DATA)}) {
    SCOPED_TRACE(protection);
    std::string good = package_with(user, records.good, protection);
    std::string damaged = package_with(user, records.damaged, protection);
    Decoded d = decode(user, good, MHD_RETURN_INNER);
    EXPECT_EQ(d.rc, 0) << stack_texts(1);
    release(user, d);
    ZMSTACK_Clear(3);
    d = decode(user, damaged, MHD_RETURN_INNER);
    EXPECT_EQ(d.rc, -1);
    EXPECT_EQ(d.result, nullptr);
    EXPECT_EQ(d.inner, nullptr);
    EXPECT_NE(stack_texts(2).find("E06E0001"), std::string::npos) << stack_texts(2);
    release(user, d);
    ZMSTACK_Clear(3);
  }
}
