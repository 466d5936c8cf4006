// The walk over a parsed MIME tree and the whole MIME-to-neutral conversion of one message.
#include <strings.h>

#include "core/mime/mime_converters.h"
#include "core/mime/mime_gmime.h"
#include "core/mime/mime_steps.h"
#include "core/tnef/tnef_contents.h"

namespace {

const char kWalk[] = "mfmessage::PassOther";
const char kConvert[] = "mfmessage::mf2nf";

bool iequals(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

bool is_attachment_disposition(GMimeObject *entity) {
  GMimeContentDisposition *d = g_mime_object_get_content_disposition(entity);
  return d && iequals(g_mime_content_disposition_get_disposition(d), "attachment");
}

uint32_t as_attachment(GMimeObject *entity, nfmessage &out) {
  uint32_t rc = mfattachment::mf2nf(entity, &out);
  return rc ? record_step(rc, "PassOther", kWalk) : 0;
}

// A text part: the first plain part is the text body, the first HTML part inside an
// alternative or related container the HTML body (elsewhere only when the message has no
// body yet, as for a message that is one HTML part); later ones, other text subtypes and
// parts marked as attachments stay attachments, so that nothing is lost.
uint32_t pass_text(GMimeObject *entity, const char *subtype, const char *parent_subtype,
                   nfmessage &out, mime_read_ctx &ctx) {
  if (is_attachment_disposition(entity)) return as_attachment(entity, out);
  bool in_alternative = iequals(parent_subtype, "alternative") || iequals(parent_subtype, "related");
  bool no_body = ctx.text_charset.empty() && ctx.html_charset.empty();
  bool html = iequals(subtype, "html") && (in_alternative || no_body);
  bool plain = iequals(subtype, "plain");
  if (html && out.htmlbody.empty() && ctx.html_charset.empty()) {
    uint32_t rc = mftext::mf2nf(entity, &out, 1, ctx);
    return rc ? record_step(rc, "html.mf2nf", kWalk) : 0;
  }
  if (plain && out.textbody.empty() && ctx.text_charset.empty()) {
    uint32_t rc = mftext::mf2nf(entity, &out, 0, ctx);
    if (rc) return record_step(rc, "text.mf2nf", kWalk);
    return 0;
  }
  return as_attachment(entity, out);
}

}  // namespace

uint32_t PassOther(GMimeObject *entity, const char *parent_subtype, nfmessage &out,
                   mime_read_ctx &ctx) {
  if (!entity) return kMimeInvalidArg;
  if (ctx.depth > kMaxMimeDepth) {
    jlvl(1, "MIME nesting deeper than %d levels", kMaxMimeDepth);
    return record_step(kMimeInvalidData, "depth", kWalk);
  }
  GMimeContentType *ct = g_mime_object_get_content_type(entity);
  const char *type = ct ? g_mime_content_type_get_media_type(ct) : "text";
  const char *subtype = ct ? g_mime_content_type_get_media_subtype(ct) : "plain";
  jlvl(2, "Part: %s/%s", type ? type : "", subtype ? subtype : "");

  if (GMIME_IS_MULTIPART(entity)) {
    GMimeMultipart *mp = GMIME_MULTIPART(entity);
    int n = g_mime_multipart_get_count(mp);
    ++ctx.depth;
    for (int i = 0; i < n; ++i) {
      uint32_t rc = PassOther(g_mime_multipart_get_part(mp, i), subtype, out, ctx);
      if (rc) {
        --ctx.depth;
        return record_step(rc, "PassOther", kWalk);
      }
    }
    --ctx.depth;
    return 0;
  }
  if (GMIME_IS_MESSAGE_PART(entity) && iequals(subtype, "rfc822")) {
    uint32_t rc = mfembedmes::mf2nf(entity, &out, ctx);
    return rc ? record_step(rc, "embedmes.mf2nf", kWalk) : 0;
  }
  if (GMIME_IS_PART(entity) && iequals(type, "text")) return pass_text(entity, subtype, parent_subtype, out, ctx);
  if (iequals(type, "message")) {
    // Reports (delivery-status, disposition-notification) and the other message kinds are
    // lines of text; kept as a text file, since a file goes out in base64, which a
    // message/* type may not carry.
    uint32_t rc = as_attachment(entity, out);
    if (rc == 0 && out.atts.back().simple) {
      out.atts.back().simple->mimetype = "text";
      out.atts.back().simple->subtype = "plain";
    }
    return rc;
  }
  // Everything else is kept as a file.
  return as_attachment(entity, out);
}

namespace {

// The TNEF step: a message whose only attachment is a TNEF file gets the file's contents.
uint32_t unpack_tnef(GMimeMessage *msg, nfmessage &out) {
  if (out.atts.size() != 1 || !out.atts.front().simple) return 0;
  GMimeObject *body = g_mime_message_get_mime_part(msg);
  bool has_type = false;
  header_text(body, "Content-Type", &has_type);
  if (!has_type) return 0;
  GMimeContentType *ct = g_mime_object_get_content_type(body);
  const nfattSimple &file = *out.atts.front().simple;
  if (!iequals(g_mime_content_type_get_media_subtype(ct), "ms-tnef") &&
      strcasecmp(file.filename.c_str(), "winmail.dat") != 0)
    return 0;
  tnef_contents contents;
  uint32_t rc = tnef_read_contents(file.data, contents, kConvert);
  if (rc) return rc;
  if (!contents.is_tnef) return 0;
  out.msgclass = contents.message_class;
  if (contents.has_code_page) out.codepage = contents.code_page;
  out.atts.clear();
  for (tnef_file &f : contents.files) {
    nfatt element;
    if ((rc = element.allocSimple()) != 0) return record_step(rc, "nfatt.allocSimple", kConvert);
    element.simple->filename = std::move(f.title);
    element.simple->mimetype = std::move(f.type);
    element.simple->subtype = std::move(f.subtype);
    element.simple->data = std::move(f.data);
    out.atts.emplace_back();
    std::swap(out.atts.back().simple, element.simple);
  }
  return 0;
}

}  // namespace

uint32_t mime_read_message(GMimeMessage *msg, nfmessage &out, mime_read_ctx &ctx) {
  if (!msg) return kMimeInvalidArg;
  uint32_t rc;
  if ((rc = mfsender::mf2nf(msg, &out))) return record_step(rc, "sender.mf2nf", kConvert);
  if ((rc = mfsubject::mf2nf(msg, &out))) return record_step(rc, "subject.mf2nf", kConvert);
  if ((rc = mfdate::mf2nf(msg, &out))) return record_step(rc, "date.mf2nf", kConvert);
  if ((rc = mfhash::mf2nf(msg, &out))) return record_step(rc, "hash.mf2nf", kConvert);
  if ((rc = mfrecipients::mf2nf(msg, &out))) return record_step(rc, "recips.mf2nf", kConvert);
  GMimeObject *body = g_mime_message_get_mime_part(msg);
  if (body && (rc = PassOther(body, "rfc822", out, ctx))) return record_step(rc, "PassOther", kConvert);
  return unpack_tnef(msg, out);
}
