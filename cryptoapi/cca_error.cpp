/*
 * Turns a failure code into two texts kept in the context, one for the user and one for debugging.
 * RecordCcaError picks the language from the locale, finds the format in ErrorTextTable, fills in
 * the arguments and, when asked, appends the system code and its message to both texts. Each
 * record replaces the one before, so a context holds its latest failure only. Texts longer than
 * the fixed buffers are cut.
 */
#include "cca_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capi/capi_error.h"
#include "cca_context.h"
#include "cca_error_texts.h"

namespace {

struct LangRow {
  const char *prefix;
  uint16_t langid;
};

constexpr LangRow kLanguages[] = {
    {"ru", 0x419}, {"en", 0x409}, {"de", 0x407}, {"fr", 0x40C}, {"uk", 0x422},
    {"be", 0x423}, {"kk", 0x43F}, {"it", 0x410}, {"es", 0x40A}, {"pl", 0x415},
};

// An exact language match wins; otherwise the first English row of the code is used, so a German
// locale without a German row reads English. An unknown code gives null, which leaves the text
// part empty.
const char *find_text(uint32_t code, uint16_t langid) {
  const char *fallback = nullptr;
  for (const zdms::ErrorTextRow *row = zdms::ErrorTextTable; row->code != 0; ++row) {
    if (row->code != code) continue;
    if (row->langid == langid) return row->text;
    if (row->langid == 0x409 && !fallback) fallback = row->text;
  }
  return fallback;
}

// Fills a format with up to two text arguments, bounded by the buffer.
void fill_format(char *out, size_t size, const char *format, const char *a1, const char *a2) {
  // The format is expanded by hand, so a table row with more than two "%s" reads no absent
  // argument: the third becomes empty text. "%%" gives one percent sign, and any other percent
  // sequence is copied as it stands.
  std::string s;
  const char *args[2] = {a1 ? a1 : "", a2 ? a2 : ""};
  int used = 0;
  for (const char *p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      s += used < 2 ? args[used] : "";
      ++used;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      s += '%';
      ++p;
    } else {
      s += *p;
    }
  }
  std::snprintf(out, size, "%s", s.c_str());
}

}  // namespace

uint16_t CcaUserLangId() {
  for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = std::getenv(var);
    // The first variable that is set and not empty decides, even when its language is not in the
    // table: LC_ALL=C with LANG=ru_RU gives English.
    if (!v || !*v) continue;
    for (const auto &l : kLanguages)
      if (std::strncmp(v, l.prefix, 2) == 0 && (v[2] == '\0' || v[2] == '_' || v[2] == '.'))
        return l.langid;
    return 0x409;
  }
  return 0x409;
}

void RecordCcaError(CryptoApiContext *ctx, bool with_system_code, uint16_t code, const char *arg1,
                    const char *arg2, const char *failing_call, const char *operation) {
  if (!ctx) return;
  uint32_t system_code = with_system_code ? zv::capi::last_error() : 0;
  uint16_t langid = CcaUserLangId();
  if (langid == 0) langid = 0x409;
  ctx->last_error = code;

  char text[kCcaTextSize] = {};
  if (const char *format = find_text(code, langid))
    fill_format(text, sizeof text, format, arg1, arg2);

  std::string message;
  if (with_system_code) {
    if (const char *m = zv::capi::system_message(system_code)) {
      // Drops a closing CR LF, so that "text\r\n" does not break the line before the bracket added
      // below.
      message = m;
      if (message.size() > 2 && message[message.size() - 2] == '\r')
        message.resize(message.size() - 2);
    }
  }
  if (!message.empty())
    std::snprintf(ctx->user_error, kCcaTextSize, "%s [0x%X %s]", text, system_code,
                  message.c_str());
  else if (system_code != 0)
    std::snprintf(ctx->user_error, kCcaTextSize, "%s [0x%X]", text, system_code);
  else
    std::snprintf(ctx->user_error, kCcaTextSize, "%s", text);

  ctx->debug_error[0] = '\0';
  if (failing_call && operation) {
    // English has its own wording; every other language, German included, gets the kDebugFormatRu
    // format.
    if (langid == 0x409)
      std::snprintf(ctx->debug_error, kCcaTextSize, "Error function: %s. Calling function: %s.",
                    failing_call, operation);
    else
      fill_format(ctx->debug_error, kCcaTextSize, zdms::kDebugFormatRu, failing_call, operation);
  }
  // The text so far always ends within the buffer, so the space left for the suffix is at least
  // one byte.
  size_t used = std::strlen(ctx->debug_error);
  if (!message.empty())
    std::snprintf(ctx->debug_error + used, kCcaTextSize - used, " [0x%X %s]", system_code,
                  message.c_str());
  else if (system_code != 0)
    std::snprintf(ctx->debug_error + used, kCcaTextSize - used, " [0x%X]", system_code);
}

char *DuplicateErrorText(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(std::calloc(n + 4, 1));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}
