// The user-interface module and its toolkit are not part of a run until a dialog is needed
// (or a display is named at start); the first dialog loads it and gets its answer.
#include "core/ui/ui_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <string>

#include "core/mime/mime_gmime.h"
#include "tmrsmime.h"

namespace {

// Whether an object whose file name contains part is mapped into the process.
bool loaded(const char *part) {
  struct search {
    const char *part;
    bool found;
  } s{part, false};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *s = static_cast<search *>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(s->part) != std::string::npos)
          s->found = true;
        return 0;
      },
      &s);
  return s.found;
}

TEST(UiModule, LoadedByTheFirstDialogNotByTheProgramWithoutADisplay) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  gw::ui::LoadAtStartIfDisplay();
  EXPECT_FALSE(loaded("libtmrui")) << "loaded without a dialog and without a display";
  EXPECT_FALSE(loaded("libwx_")) << "the toolkit came with the program";

  // Without a display the module answers the send-options question from the flags
  // (ticked and locked: signed and encrypted) and logs what it would have shown.
  int choice = -1;
  EXPECT_EQ(gw::ui::GetUserInput(nullptr, 0x10 | 0x2, &choice), 0);
  EXPECT_EQ(choice, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA);
  EXPECT_TRUE(loaded("libtmrui"));
}

// The program has its own GLib, GObject and GMime; the module's toolkit loads the shared
// GLib and GObject. Each copy keeps its own type registry: a symbol of one bound to the
// other, or a GMime type registered in the toolkit's, would mix objects of both.
TEST(UiModule, ToolkitsGLibStaysApartFromTheProgramsMimeParser) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  int choice = -1;
  ASSERT_EQ(gw::ui::GetUserInput(nullptr, 0x8, &choice), 0);
  ASSERT_TRUE(loaded("libtmrui"));

  GMimeMessage *msg = mime_parse("Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\r\n\r\nbody\r\n");
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(g_mime_message_get_subject(msg), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  g_object_unref(msg);
  EXPECT_NE(g_type_from_name("GMimeMessage"), 0u);

  // Nothing the program does not export can be bound by a library loaded later.
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "g_type_from_name"), nullptr) << "the program exports GObject";
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "g_mime_init"), nullptr) << "the program exports GMime";

  void *theirs = ::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(theirs, nullptr) << "the toolkit came without the shared GObject";
  auto from_name = reinterpret_cast<GType (*)(const char *)>(::dlsym(theirs, "g_type_from_name"));
  ASSERT_NE(from_name, nullptr);
  EXPECT_NE(from_name("GObject"), 0u) << "the shared copy was not set up by its constructor";
  EXPECT_EQ(from_name("GMimeMessage"), 0u) << "GMime's types are in the toolkit's registry";
  ::dlclose(theirs);
}

}  // namespace
