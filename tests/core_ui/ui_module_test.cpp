// The user-interface module and its toolkit are not part of a run until a dialog is needed
// (or a display is named at start); the first dialog loads it and gets its answer.
#include "core/ui/ui_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <string>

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

}  // namespace
