// A charset's converter is kept open (its module loaded) from the first message or header
// text that names the charset, and decoding its words later does not unload it; a process
// that meets no such charset loads none of the modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/mime/mime_gmime.h"

namespace {

bool module_mapped(const char *file) {
  std::ifstream in("/proc/self/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  return maps.str().find(std::string("/gconv/") + file) != std::string::npos;
}

void parse(const std::string &text) {
  GMimeMessage *msg = mime_parse(text);
  if (msg) g_object_unref(msg);
}

struct Case {
  const char *module;  // the gconv module's file
  void (*meet)();      // how the process first meets its charset
  const char *word;    // a word of it that GMime then decodes (opens and closes a converter)
};

const Case kCases[] = {
    {"UTF-7.so", [] { parse("From: a@b\r\nSubject: =?utf-7?Q?+BCQ-?=\r\n\r\nbody\r\n"); },
     "=?utf-7?Q?+BCQ-?="},
    {"KOI8-R.so", [] { mime_keep_converters("\"=?KOI8-R?B?5tE=?=\" <a@b>"); }, "=?koi8-r?B?5tE=?="},
    {"IBM866.so",
     [] {
       parse(
           "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
           "--x\r\nContent-Type: text/plain; charset=ibm866\r\n\r\n\x80\r\n--x--\r\n");
     },
     "=?cp866?B?gA==?="},
    {"CP1251.so", [] { mime_keep_converters("Subject: \xC4\xE0\r\n"); }, "=?windows-1251?B?xOA=?="},
};

// 0 when the module is loaded only by the meeting and stays loaded; else the failed step.
int check(const Case &c) {
  mime_init();
  parse("From: a@b\r\nSubject: plain =?utf-8?Q?caf=C3=A9?=\r\n\r\nbody\r\n");
  if (module_mapped(c.module)) return 1;
  c.meet();
  if (!module_mapped(c.module)) return 2;
  for (int i = 0; i < 3; ++i) g_free(g_mime_utils_header_decode_text(mime_options(), c.word));
  return module_mapped(c.module) ? 0 : 3;
}

TEST(KeptConverters, ModuleLoadedFromTheFirstTextThatNamesItsCharsetAndKept) {
  // Each case in a process of its own, started afresh (the modules stay for a process's life).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case &c : kCases)
    EXPECT_EXIT(_exit(check(c)), testing::ExitedWithCode(0), "") << c.module;
}

// Looking for the charsets a message names asks GMime nothing it refuses: a refusal is
// printed on the console for every message parsed (and ends the process under
// G_DEBUG=fatal-criticals).
TEST(KeptConverters, LookingForCharsetsRaisesNoGMimeCritical) {
  int criticals = 0;
  const guint handler = g_log_set_handler(
      "gmime", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar *, GLogLevelFlags, const gchar *, gpointer count) {
        ++*static_cast<int *>(count);
      },
      &criticals);
  const char *const messages[] = {
      "From: a@b\r\nSubject: no content type\r\n\r\nbody\r\n",
      "From: a@b\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\nbody\r\n",
      "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
      "--x\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@d\r\n\r\ninner\r\n--x--\r\n",
  };
  for (const char *text : messages) {
    SCOPED_TRACE(text);
    GMimeMessage *msg = mime_parse(text);
    ASSERT_NE(msg, nullptr);
    g_object_unref(msg);
  }
  g_log_remove_handler("gmime", handler);
  EXPECT_EQ(criticals, 0);
}

}  // namespace
