// Error remapping, free functions and the ZDMS flags of the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "smime_archive.h"
#include "smime_errors.h"
#include "smime_fixture.h"
#include "smime_settings.h"
#include "tmr_conf.h"
#include "zcom.h"

using namespace smime;
using smime_test::stack_codes;

namespace {

// Known codes move to 0xE06E...., where 0x6E is 110. The low half is looked up and not carried
// over: 0xE0030020 becomes 0xE06E002C, while 0xE0030010 happens to keep its 0010. The last three
// rows must pass through unchanged.
TEST(Errors, CodesMoveIntoBlock110) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0xE0030020u, 0xE06E002Cu}, {0xE0030010u, 0xE06E0010u}, {0xE003001Bu, 0xE06E0027u},
      {0xE00B0005u, 0xE06E001Fu}, {0xE0010002u, 0xE06E0017u}, {0x00000005u, 0x00000005u},
      {0x80070002u, 0x80070002u}, {0xE0640002u, 0xE0640002u}};
  for (auto &r : rows) EXPECT_EQ(remap_code(r.first), r.second) << std::hex << r.first;
}

// push_error with kStackBoth records the remapped code on both stacks. push_step adds its entry to
// stack 1 only, so stack 2 still has one entry at the end.
TEST(Errors, PushedCodeIsRecordedRemapped) {
  ZMSTACK_Clear(3);
  push_error(kStackBoth, kErrCreateDir, "/nowhere");
  EXPECT_EQ(stack_codes(1), std::vector<uint32_t>({0xE06E0010u}));
  EXPECT_EQ(stack_codes(2), std::vector<uint32_t>({0xE06E0010u}));
  push_step("save_tempfile", "MHA_encode_add");
  EXPECT_EQ(stack_codes(1).back(), 0xE06E0015u);
  EXPECT_EQ(stack_codes(2).size(), 1u);
  ZMSTACK_Clear(3);
}

// The free and close calls treat null as nothing to do and return 0; MHA_zcert_final is the
// exception and reports -1.
TEST(FreeFunctions, NullIsAccepted) {
  EXPECT_EQ(MHA_smime_free(nullptr, nullptr), 0);
  EXPECT_EQ(MHA_object_free(nullptr, nullptr), 0);
  EXPECT_EQ(MHA_result_free(nullptr, nullptr), 0);
  EXPECT_EQ(MHA_close_context(nullptr), 0);
  MHA_free(nullptr);
  EXPECT_EQ(MHA_zcert_final(nullptr), -1);
}

TEST(FreeFunctions, ObjectsOwnTheirKindsFieldsOnly) {
  // A ready-message object (kind 12) and unknown kinds are never handed out: left untouched.
  MHA_OBJECT local = {};
  // local lives on the stack, so an attempt to release the object itself would be an invalid free.
  local.Type = MHD_MIME_MESSAGE;
  EXPECT_EQ(MHA_object_free(nullptr, &local), 0);
  local.Type = 99;
  EXPECT_EQ(MHA_object_free(nullptr, &local), 0);
  // An attachment object frees its name, content id and data (checked under ASan/valgrind).
  MHA_OBJECT *o = static_cast<MHA_OBJECT *>(std::calloc(1, sizeof(MHA_OBJECT)));
  // calloc leaves the other pointers null. The object and its fields come from the malloc family
  // and belong to MHA_object_free after the call; the test must not free them again.
  o->Type = MHD_ATTACHMENT;
  o->NameAttachment = strdup("a.txt");
  o->DataAttachment = static_cast<BYTE *>(std::malloc(3));
  EXPECT_EQ(MHA_object_free(nullptr, o), 0);
  MHA_RESULT *r = static_cast<MHA_RESULT *>(std::calloc(1, sizeof(MHA_RESULT)));
  r->Report = strdup("report");
  r->AttachmentSigners =
      static_cast<MHA_ATTACH_SIGNER *>(std::calloc(1, sizeof(MHA_ATTACH_SIGNER)));
  r->AttachmentSigners->Name = strdup("signer");
  EXPECT_EQ(MHA_result_free(nullptr, r), 0);
}

// Two setting words fold into one flag word. The first two cases cover different result bits, 0
// and 1 against 2, 3, 6 and 7; the third shows a bit that adds nothing to the result.
TEST(Settings, ZdmsFlagsOfTheSettings) {
  EXPECT_EQ(zdms_flags_of(0xB, 0x8820), 0x3u);
  EXPECT_EQ(zdms_flags_of(0x204, 0x480), 0xCCu);
  EXPECT_EQ(zdms_flags_of(0, 0x10000), 0u);
}

TEST(Context, StubExportsAndOwner) {
  smime_test::SmimeUser u;
  EXPECT_EQ(MHA_NotUseSkzi(u.ctx), 0);
  EXPECT_EQ(MHA_CheckExpiringCertKey(u.ctx), 0);
  EXPECT_EQ(MHA_CheckRAUpdate(u.ctx), 0);
  ASSERT_NE(MHA_get_owner(u.ctx), nullptr);
  EXPECT_NE(std::strstr(MHA_get_owner(u.ctx), "CN=Alice"), nullptr);
  // Writable arrays, because the address record takes plain char pointers; this also makes a
  // change to the caller's text visible.
  char smtp[] = "smtp", bob[] = "bob@test.local", nobody[] = "nobody@test.local", x400[] = "X400";
  MHA_ADDRESS known = {smtp, nullptr, bob};
  EXPECT_EQ(MHA_is_cert_by_address(u.ctx, &known), 0);
  EXPECT_STREQ(smtp, "smtp");  // the caller's text is not changed
  MHA_ADDRESS unknown = {smtp, nullptr, nobody};
  EXPECT_EQ(MHA_is_cert_by_address(u.ctx, &unknown), -1);
  // An unknown address and a bad type both return -1. Clearing here makes the front entry of stack
  // 2 belong to the bad type alone.
  ZMSTACK_Clear(3);
  MHA_ADDRESS bad_type = {x400, nullptr, bob};
  EXPECT_EQ(MHA_is_cert_by_address(u.ctx, &bad_type), -1);
  EXPECT_EQ(stack_codes(2).front(), 0xE06E000Cu);
  ZMSTACK_Clear(3);
}

// A missing personal certificate has its own result, 4, and leaves a step entry on stack 1 only.
// The context remains open after it and still has to be closed.
TEST(Context, NoPersonalCertificateGivesFourWithStackTwoEmpty) {
  crypto_test::Workspace ws({}, {});
  setenv("TMRDRQ_CONF", ws.dir().c_str(), 1);
  ASSERT_EQ(TMR_ConfPutDWORD("TmrSmime", "CertificateFlags", 0, nullptr), 0u);
  MHA_CTX *ctx = nullptr;
  ASSERT_EQ(MHA_create_context(&ctx), 0);
  MHA_set_email_to_context(ctx, "nobody@test.local");
  ZMSTACK_Clear(3);
  EXPECT_EQ(MHA_zcert_init_profile(ctx, "p"), 4);
  EXPECT_TRUE(stack_codes(2).empty());
  EXPECT_EQ(stack_codes(1).back(), 0xE06E0015u);
  EXPECT_EQ(MHA_get_owner(ctx), nullptr);
  ZMSTACK_Clear(3);
  EXPECT_EQ(MHA_close_context(ctx), 0);
}

}  // namespace
