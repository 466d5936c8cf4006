// What the models ask of the person: message boxes and the password prompt. The wx views
// implement these; the model tests script them.
#pragma once
#include <cstdint>
#include <string>

namespace tmrconf {

enum class Icon { kInformation, kError, kQuestion };

class Messages {
 public:
  virtual ~Messages() = default;
  // A message box with the caption "Тамрел-DRQ" and an OK button.
  virtual void Show(const std::string &text, Icon icon) = 0;
  // A box with its own caption, owned by no window and brought to the foreground (the
  // failures of the MAPI logon of an import).
  virtual void ShowAlone(const std::string &text, const char *caption, Icon icon) {
    (void)caption;
    Show(text, icon);
  }
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string &text) = 0;
};

class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // Shows the prompt `CPass` with this caption; after OK the digest of the typed password
  // is in digest and the answer is true; false when the person cancelled.
  virtual bool Ask(const char *caption, uint8_t digest[32]) = 0;
};

// printf into a std::string (texts of the module's messages).
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tmrconf
