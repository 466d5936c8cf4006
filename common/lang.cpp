// The user's language: the locale settings of the environment, asked afresh on every call.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "zcom_base.h"

namespace {

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, as the C
// library's message catalogues do.
const char *messages_locale() {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// "ru", "ru_RU.UTF-8", "ru_UA", "ru.CP1251", "ru@..." name Russian; "rue", "C" do not.
bool is_russian(const char *locale) {
  if (locale == nullptr || std::strncmp(locale, "ru", 2) != 0) return false;
  char next = locale[2];
  return next == '\0' || next == '_' || next == '.' || next == '@';
}

}  // namespace

extern "C" ZV_EXPORT int GetLangID(void) { return is_russian(messages_locale()) ? 1 : 0; }
