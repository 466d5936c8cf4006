// The start report's texts by state, and the certificate manager's button on an error.
#include "model/init_model.h"

#include <gtest/gtest.h>

namespace {

using tmrui::build_init_model;
using tmrui::init_text;
using tmrui::InitText;

// Builds the start window's model from a title, a description and a state number, and checks the
// texts that result. The state decides the status text and whether it counts as an error; an error
// in turn changes the prompt and makes the manager button the default. Title and description come
// from the caller, with built-in texts in the chosen language where the caller gives none.
TEST(InitModel, StatusTextIconAndDefaultButtonByState) {
  struct Case {
    int32_t state;
    const char *status;
    bool error;
  } cases[] = {
      {0, "Personal storage is checked. System is ready.", false},
      {1, "Cryptography system initialization error.", true},
      {4,
       "Personal certificate is absent. Launch certificate manager to add your certificate "
       "to storage.",
       true},
      {6, "Initialization error. You should launch certificate manager.", true},
      {-1, "Initialization error. You should launch certificate manager.", true},
      {7, "", true},
      {-5, "", true},
  };
  // States without a text of their own, such as 7 and -5, still count as errors but leave the
  // status line empty. State -1 shares its text with 6.
  for (const Case &c : cases) {
    const tmrui::InitModel m = build_init_model("T", "D", c.state, false);
    EXPECT_EQ(m.status, c.status) << c.state;
    EXPECT_EQ(m.error, c.error) << c.state;
    // On an error Enter starts the manager; its button is never hidden.
    EXPECT_EQ(m.manager_default, c.error) << c.state;
    EXPECT_EQ(m.manager_label, "Certificate manager...");
    EXPECT_EQ(m.prompt, c.error ? init_text(InitText::kErrorPrompt, false)
                                : init_text(InitText::kPrompt, false))
        << c.state;
  }
}

TEST(InitModel, GivenTextsOrTheBuiltInOnes) {
  // State 2 only fills the parameter here, as title and description do not depend on it in these
  // checks.
  const tmrui::InitModel given = build_init_model("My title", "My text", 2, false);
  EXPECT_EQ(given.title, "My title");
  EXPECT_EQ(given.description, "My text");
  // A null title and an empty description are treated alike: both fall back to the built-in text.
  const tmrui::InitModel ru = build_init_model(nullptr, "", 2, true);
  // Russian texts of this model are in Windows-1251, one byte per letter, hence the escapes.
  EXPECT_EQ(ru.caption, "\xC8\xED\xE8\xF6\xE8\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF");  // Инициализация
  EXPECT_EQ(ru.title, init_text(InitText::kTitle, true));
  EXPECT_EQ(ru.description, init_text(InitText::kDescription, true));
  const tmrui::UnmodalInitModel window =
      tmrui::build_unmodal_init_model(nullptr, nullptr, nullptr, false);
  // The built-in title holds a line break, so the window shows it on two lines.
  EXPECT_EQ(window.title, "Tamrel system\nInitialization");
  EXPECT_EQ(window.prompt, "Insert floppy with secret key");
}

}  // namespace
