// Helpers of the MIME tests: structure of a parsed message, samples, file access.
#pragma once

#include <gmime/gmime.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/mime/mfmessage.h"

namespace mimetest {

// "type/subtype" of an entity, with the parts of a multipart in parentheses and an embedded
// message as "message/rfc822[...]".
inline std::string structure(GMimeObject *o) {
  if (!o) return "null";
  GMimeContentType *ct = g_mime_object_get_content_type(o);
  std::string s = std::string(g_mime_content_type_get_media_type(ct)) + "/" +
                  g_mime_content_type_get_media_subtype(ct);
  if (GMIME_IS_MULTIPART(o)) {
    s += "(";
    int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      s += structure(g_mime_multipart_get_part(GMIME_MULTIPART(o), i));
    }
    s += ")";
  } else if (GMIME_IS_MESSAGE_PART(o)) {
    GMimeMessage *m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
    s += "[" + (m ? structure(g_mime_message_get_mime_part(m)) : std::string("null")) + "]";
  }
  return s;
}

inline std::string structure(const std::string &text) {
  mfmessage m(text);
  return m.gmime() ? structure(g_mime_message_get_mime_part(m.gmime())) : "null";
}

inline std::string header_block(const std::string &text) {
  size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? text : text.substr(0, end + 2);
}

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Converts text to the neutral form and back; the MIME text of the result.
inline std::string roundtrip(const std::string &text, nfmessage *nf_out = nullptr,
                             uint32_t *rc_out = nullptr) {
  mfmessage in(text);
  nfmessage nf;
  uint32_t rc = in.mf2nf(nf);
  if (rc_out) *rc_out = rc;
  if (rc) return {};
  mfmessage out;
  if ((rc = out.nf2mf(nf)) != 0) {
    if (rc_out) *rc_out = rc;
    return {};
  }
  if (nf_out) *nf_out = nf;
  return out.text();
}

inline const std::regex &message_id_form() {
  static const std::regex r("<[0-9A-F]{8}\\.[0-9A-F]{6}\\.[0-9]{5}@[A-Za-z0-9.-]+>");
  return r;
}

inline const std::regex &boundary_form() {
  static const std::regex r("------------Boundary-00=_[0-9A-Z]{20}");
  return r;
}

}  // namespace mimetest
