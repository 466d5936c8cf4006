// The error recorder's texts per language, the context life cycle and the module's exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "capi/capi_error.h"
#include "cca_context.h"
#include "cca_error.h"

namespace {

// Fixes the message language for one scope. LC_ALL and LC_MESSAGES are removed because they take
// precedence over LANG. The destructor sets LANG to en_US.UTF-8 instead of its former value and
// does not bring the other two back.
struct Lang {
  explicit Lang(const char *value) {
    setenv("LANG", value, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  ~Lang() { setenv("LANG", "en_US.UTF-8", 1); }
};

TEST(ZdmsRecorder, LanguageChoosesTextAndDebugText) {
  CryptoApiContext *ctx = nullptr;
  ASSERT_EQ(CCA_create_context(&ctx), 0);
  // The two texts choose their language separately. With de_DE, which is neither English nor
  // Russian, the error text is English but the debug text is Russian.
  struct Case {
    const char *lang;
    const char *text;
    const char *debug;
  } cases[] = {
      {"en_US.UTF-8", "Error open certificate system store (MY).",
       "Error function: CertOpenSystemStore(). Calling function: op()."},
      // "Ошибка открытия системного хранилища сертификатов (MY)."
      {"ru_RU.CP1251",
       "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xF1\xE8\xF1\xF2\xE5\xEC\xED\xEE"
       "\xE3\xEE \xF5\xF0\xE0\xED\xE8\xEB\xE8\xF9\xE0 \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xEE"
       "\xE2 (MY).",
       // "Ошибка в функции CertOpenSystemStore(). Вызывающая функция: op()."
       "\xCE\xF8\xE8\xE1\xEA\xE0 \xE2 \xF4\xF3\xED\xEA\xF6\xE8\xE8 CertOpenSystemStore(). \xC2\xFB"
       "\xE7\xFB\xE2\xE0\xFE\xF9\xE0\xFF \xF4\xF3\xED\xEA\xF6\xE8\xFF: op()."},
      {"de_DE.UTF-8", "Error open certificate system store (MY).",
       "\xCE\xF8\xE8\xE1\xEA\xE0 \xE2 \xF4\xF3\xED\xEA\xF6\xE8\xE8 CertOpenSystemStore(). \xC2\xFB"
       "\xE7\xFB\xE2\xE0\xFE\xF9\xE0\xFF \xF4\xF3\xED\xEA\xF6\xE8\xFF: op()."},
  };
  for (const auto &c : cases) {
    // Lives for one turn of the loop, so recording and reading both happen under the row's
    // language.
    Lang lang(c.lang);
    // With false as the second argument no system code is added to the texts. "MY" fills the
    // bracketed place in the message, and the last two arguments go into the debug text only.
    RecordCcaError(ctx, false, 0x4001, "MY", nullptr, "CertOpenSystemStore()", "op()");
    EXPECT_EQ(CCA_get_code_error(ctx), 0x4001);
    EXPECT_STREQ(CCA_get_text_error(ctx), c.text) << c.lang;
    EXPECT_STREQ(CCA_get_debug_error(ctx), c.debug) << c.lang;
  }
  CCA_close_context(ctx);
}

TEST(ZdmsRecorder, SystemCodeAndItsMessage) {
  Lang lang("en_US.UTF-8");
  CryptoApiContext *ctx = nullptr;
  ASSERT_EQ(CCA_create_context(&ctx), 0);
  // Set immediately before recording, since the recorder takes the system code from the last error
  // when its second argument is true. The code and its message then end both texts.
  zv::capi::set_last_error(2);  // file not found
  RecordCcaError(ctx, true, 0x4047, "/x/extadr.cfg", "GENERIC_READ", "CreateFile()", "f()");
  EXPECT_STREQ(CCA_get_text_error(ctx),
               "Error open file (/x/extadr.cfg) for (GENERIC_READ) [0x2 The system cannot find "
               "the file specified.]");
  EXPECT_STREQ(CCA_get_debug_error(ctx),
               "Error function: CreateFile(). Calling function: f(). [0x2 The system cannot find "
               "the file specified.]");
  // Without a known message only the hexadecimal code stands in the brackets.
  zv::capi::set_last_error(0x12345);  // no message for it
  RecordCcaError(ctx, true, 0x4009, nullptr, nullptr, "malloc", "f()");
  EXPECT_STREQ(CCA_get_text_error(ctx), "Not enough memory. [0x12345]");
  // The English text has one place: the provider; the Russian names provider, then parameter.
  RecordCcaError(ctx, false, 0x4013, "Prov", "HashAlgOid", nullptr, nullptr);
  EXPECT_STREQ(CCA_get_text_error(ctx),
               "No default algorithm specified for cryptoprovider (Prov). Set this parameters in "
               "system registry.");
  // With both function names null the debug text is emptied, so nothing of the previous error
  // remains.
  EXPECT_STREQ(CCA_get_debug_error(ctx), "");
  {
    // A locale name without a character set is enough to select Russian. At the end of the block
    // LANG is English again for the checks that follow.
    Lang ru("ru_RU");
    RecordCcaError(ctx, false, 0x4013, "Prov", "HashAlgOid", nullptr, nullptr);
    std::string t = CCA_get_text_error(ctx);
    EXPECT_LT(t.find("(Prov)"), t.find("(HashAlgOid)"));
  }
  // A code without a row gives an empty text; a subject name of 8192+ characters is cut.
  RecordCcaError(ctx, false, 0x4050, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(CCA_get_text_error(ctx), "");
  std::string huge(9000, 'N');
  RecordCcaError(ctx, false, 0x4060, "[Error:00000020, Info:00000000]", huge.c_str(), "a", "b");
  // One place of the buffer is kept for the terminating NUL, so the longest text is one character
  // shorter than kCcaTextSize.
  EXPECT_EQ(std::strlen(CCA_get_text_error(ctx)), kCcaTextSize - 1);
  CCA_close_context(ctx);
}

TEST(ZdmsContext, LifeCycleAndNullArguments) {
  // With a null context the code getter answers -1 and the text getters give empty strings, not
  // null, so a caller can print them unchecked. The release functions and the remaining calls
  // accept null and return 0.
  EXPECT_EQ(CCA_get_code_error(nullptr), -1);
  EXPECT_STREQ(CCA_get_text_error(nullptr), "");
  EXPECT_STREQ(CCA_get_debug_error(nullptr), "");
  EXPECT_EQ(CCA_close_context(nullptr), 0);
  EXPECT_EQ(CCA_free(nullptr, nullptr), 0);
  EXPECT_EQ(CCA_cert_free(nullptr, nullptr), 0);
  EXPECT_EQ(CCA_serial_free(nullptr, nullptr), 0);
  EXPECT_EQ(CCA_init_zcert_for_load_key_only(nullptr), 0);
  EXPECT_EQ(CCA_final_zcert_for_load_key_only(nullptr), 0);
  EXPECT_EQ(CCA_ctrl_session(nullptr, nullptr), 0);

  CryptoApiContext *ctx = nullptr;
  ASSERT_EQ(CCA_create_context(&ctx), 0);
  EXPECT_EQ(CCA_set_flag(ctx, 0), 0);
  // CCA_set_flag adds 0x8 to whatever it is given: 0 becomes 0x8 and 0x3 becomes 0xB.
  EXPECT_EQ(ctx->flags, 0x8u);
  CCA_set_flag(ctx, 0x3);
  EXPECT_EQ(ctx->flags, 0xBu);
  const char *email = "user@test.local";
  CCA_set_email_to_context(ctx, email);
  EXPECT_EQ(ctx->email, email);
  // The context is given an address buffer and a memory store so that CCA_final has something to
  // release. The buffer comes from malloc.
  ctx->ext_address = static_cast<uint8_t *>(malloc(4));
  ctx->memory_store = std::make_unique<zv::capi::CertStore>();
  EXPECT_EQ(CCA_final(ctx), 0);
  EXPECT_EQ(ctx->ext_address, nullptr);
  EXPECT_EQ(ctx->memory_store, nullptr);
  // Even the 0x8 bit is gone after CCA_final. The context itself still exists and is used below
  // until CCA_close_context frees it.
  EXPECT_EQ(ctx->flags, 0u);

  // The serial record copies both blobs.
  BYTE sn[] = {1, 2, 3}, is[] = {0x30, 0x00};
  CcaBlob sb{sn, 3}, ib{is, 2};
  CertIssuerSerial *rec = nullptr;
  // The serial number comes before the issuer in the arguments.
  ASSERT_EQ(ZDMS_MakeSerial(ctx, &rec, &sb, &ib), 0);
  // A different address proves the copy, so the caller's arrays may go away while the record is in
  // use.
  EXPECT_NE(rec->SerialNumber.Data, sn);
  EXPECT_EQ(rec->SerialNumber.Length, 3u);
  EXPECT_EQ(std::memcmp(rec->Issuer.Data, is, 2), 0);
  CCA_serial_free(ctx, rec);
  EXPECT_EQ(CCA_close_context(ctx), 0);
}

TEST(ZdmsExports, SharedLibraryShowsOnlyCcaFunctions) {
  std::string lib = std::string(ZV_BINARY_DIR) + "/cryptoapi/libzdms.so";
  // nm lists the dynamic symbols the library defines. Its error output is merged in, so a
  // complaint would appear among the names and fail the check below.
  FILE *p = popen(("nm -D --defined-only " + lib + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    s.erase(s.find_last_not_of("\r\n") + 1);
    // The name is the last field of a line, so "0000 T CCA_free" gives "CCA_free". Without a
    // blank, rfind gives npos, and adding 1 wraps to 0, which keeps the whole line.
    names.push_back(s.substr(s.rfind(' ') + 1));
  }
  // A non-zero status means nm failed, and the names read so far prove nothing.
  ASSERT_EQ(pclose(p), 0);
  // The CCA_ family and the personal-certificate setters of the initialisation; nothing of
  // the module's inside (checks, recorder, key-value layer, GOST primitives, crypto layer).
  const std::vector<std::string> other_exports = {"ZDMS_SetMyCert", "ZDMS_SetMyCertFor"};
  for (const auto &n : names) {
    // With the start position 0, rfind can match only at the beginning, so this is a prefix test.
    bool allowed = n.rfind("CCA_", 0) == 0 ||
                   std::find(other_exports.begin(), other_exports.end(), n) != other_exports.end();
    EXPECT_TRUE(allowed) << n << " is exported";
  }
  // The opposite direction: the loop above would also pass on an empty list, so the functions
  // callers need are looked up by name.
  for (const char *want : {"CCA_create_context",
                           "CCA_set_email_to_context",
                           "CCA_set_flag",
                           "CCA_get_my_cert",
                           "CCA_final",
                           "CCA_close_context",
                           "CCA_get_code_error",
                           "CCA_get_text_error",
                           "CCA_get_debug_error",
                           "CCA_free",
                           "CCA_cert_free",
                           "CCA_serial_free",
                           "CCA_init_zcert_for_load_key_only",
                           "CCA_final_zcert_for_load_key_only",
                           "CCA_ctrl_session",
                           "CCA_find_cert_by_address",
                           "CCA_find_cert_by_serial",
                           "CCA_put_cert",
                           "CCA_update_crl",
                           "CCA_is_address_in_cert",
                           "CCA_compare_serial",
                           "CCA_get_cert"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

}  // namespace
