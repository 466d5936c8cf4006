/*
 * Packs a stored message text as the single part of a new message and finds it again later. The
 * fixed part name links the two directions.
 */
#include "core/mime/whole_message.h"

#include <strings.h>

uint32_t wrap_whole_message(const nfmessage &plain, const std::string &text, nfmessage &out) {
  // Clears old bodies and attachments, which copy_header would leave; plain must therefore not be
  // the same object as out.
  out = nfmessage();
  out.copy_header(plain);
  out.recips = plain.recips;
  nfatt part;
  if (uint32_t rc = part.allocSimple()) return rc;
  part.simple->filename = kWholeMessageName;
  part.simple->mimetype = "message";
  part.simple->subtype = "rfc822";
  part.simple->data = text;
  out.add_att(part);
  return 0;
}

namespace {

// The signature records a signed package carries beside its parts ("TMRSIGN.TMS", "ЭЦП.tms").
bool is_signature_record(const std::string &name) {
  return strcasecmp(name.c_str(), "TMRSIGN.TMS") == 0 || name == "\xDD\xD6\xCF.tms";
}

// Only CR and LF count as blank; a single space makes a body.
bool blank(const std::string &text) { return text.find_first_not_of("\r\n") == std::string::npos; }

}  // namespace

const std::string *whole_message_text(const nfmessage &m) {
  if (!blank(m.textbody) || !blank(m.htmlbody)) return nullptr;
  const std::string *whole = nullptr;
  for (const nfatt &part : m.atts) {
    if (part.simple == nullptr || part.embedded != nullptr) return nullptr;
    // A second part of this name fails both tests and gives null. The pointer returned refers into
    // m.
    if (part.simple->filename == kWholeMessageName && whole == nullptr)
      whole = &part.simple->data;
    else if (!is_signature_record(part.simple->filename))
      return nullptr;
  }
  return whole;
}
