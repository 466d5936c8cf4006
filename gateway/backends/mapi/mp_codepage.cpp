#include "backends/mapi/mp_codepage.h"

#include <string>

#include "core/mime/mime_text.h"
#include "mapi/codepage.h"

namespace mapiwrap {

namespace {

bool decodes(const std::string &charset, const std::string &body) {
  std::string utf8;
  return body.empty() || zv::mapi::cp_to_utf8(charset, body, utf8);
}

}  // namespace

uint32_t body_codepage(bool present, uint32_t codepage, const nfmessage &m) {
  if (!present) return kLayerCodePage;
  const std::string charset = charset_of_codepage(codepage);
  // The table answers every unknown page with a default name; a page must be its own.
  if (codepage_of_charset(charset) != codepage) return kLayerCodePage;
  if (!decodes(charset, m.textbody) || !decodes(charset, m.htmlbody)) return kLayerCodePage;
  return codepage;
}

}  // namespace mapiwrap
