// The whole neutral-to-MIME conversion of one message: header fields, the layout of bodies
// and attachments into multipart/mixed, alternative and related, MIME-Version and Message-Id.
#include <vector>

#include "core/mime/mime_converters.h"
#include "core/mime/mime_ids.h"
#include "core/mime/mime_steps.h"
#include "core/mime/mime_text.h"

namespace {

const char kConvert[] = "mfmessage::nf2mf";

mime_entity container(const char *subtype, mime_write_ctx &ctx) {
  mime_entity c;
  c.multipart = true;
  c.boundary = make_boundary(ctx.seed, ctx.time, ctx.boundaries++);
  c.set_content_type(std::string("multipart/") + subtype, {{"boundary", c.boundary}});
  return c;
}

// Turns target into a multipart container of the given subtype (its header fields stay).
void make_container(mime_entity &target, const char *subtype, mime_write_ctx &ctx) {
  mime_entity c = container(subtype, ctx);
  target.multipart = true;
  target.boundary = c.boundary;
  target.fields.push_back(c.fields.front());
}

uint32_t text_part(mime_entity &parent, const nfmessage &in, int flag) {
  mime_entity part;
  uint32_t rc = mftext::nf2mf(&part, &in, flag);
  if (rc) return record_step(rc, flag ? "html.nf2mf" : "text.nf2mf", kConvert);
  parent.parts.push_back(std::move(part));
  return 0;
}

// The HTML part alone, or multipart/related with the HTML part and the related files.
uint32_t html_block(mime_entity &parent, const nfmessage &in,
                    const std::vector<const nfatt *> &related, mime_write_ctx &ctx) {
  if (related.empty()) return text_part(parent, in, 1);
  mime_entity rel = container("related", ctx);
  uint32_t rc = text_part(rel, in, 1);
  if (rc) return rc;
  for (const nfatt *a : related)
    if ((rc = mfattachment::nf2mf(&rel, a))) return record_step(rc, "att.nf2mf", kConvert);
  parent.parts.push_back(std::move(rel));
  return 0;
}

uint32_t mixed_elements(mime_entity &parent, const std::vector<const nfatt *> &mixed,
                        mime_write_ctx &ctx) {
  for (const nfatt *a : mixed) {
    uint32_t rc;
    if (a->simple) {
      if ((rc = mfattachment::nf2mf(&parent, a))) return record_step(rc, "att.nf2mf", kConvert);
    } else if ((rc = mfembedmes::nf2mf(&parent, a, ctx))) {
      return record_step(rc, "embedmes.nf2mf", kConvert);
    }
  }
  return 0;
}

uint32_t layout(mime_entity &top, const nfmessage &in, const std::vector<const nfatt *> &related,
                const std::vector<const nfatt *> &mixed, mime_write_ctx &ctx) {
  bool T = !in.textbody.empty(), H = !in.htmlbody.empty();
  uint32_t rc;
  if (in.atts.empty()) {
    if (T && H) {
      make_container(top, "alternative", ctx);
      if ((rc = text_part(top, in, 0))) return rc;
      return text_part(top, in, 1);
    }
    if (T || H) {
      if ((rc = mftext::nf2mf(&top, &in, H ? 1 : 0)))
        return record_step(rc, H ? "html.nf2mf" : "text.nf2mf", kConvert);
    }
    return 0;
  }
  if (!H) {
    // With no HTML body, the text part (empty when there is no text) comes first.
    make_container(top, "mixed", ctx);
    if ((rc = text_part(top, in, 0))) return rc;
    return mixed_elements(top, mixed, ctx);
  }
  if (!T && mixed.empty()) {
    make_container(top, "related", ctx);
    if ((rc = text_part(top, in, 1))) return rc;
    for (const nfatt *a : related)
      if ((rc = mfattachment::nf2mf(&top, a))) return record_step(rc, "att.nf2mf", kConvert);
    return 0;
  }
  if (!T) {
    make_container(top, "mixed", ctx);
    if ((rc = html_block(top, in, related, ctx))) return rc;
    return mixed_elements(top, mixed, ctx);
  }
  if (mixed.empty()) {
    make_container(top, "alternative", ctx);
    if ((rc = text_part(top, in, 0))) return rc;
    return html_block(top, in, related, ctx);
  }
  make_container(top, "mixed", ctx);
  mime_entity alt = container("alternative", ctx);
  if ((rc = text_part(alt, in, 0))) return rc;
  if ((rc = html_block(alt, in, related, ctx))) return rc;
  top.parts.push_back(std::move(alt));
  return mixed_elements(top, mixed, ctx);
}

}  // namespace

uint32_t mime_write_message(const nfmessage &in, mime_entity &top, mime_write_ctx &ctx) {
  if (ctx.depth > kMaxMimeDepth) return record_step(kMimeInvalidData, "depth", kConvert);
  ctx.seed = message_seed(in);
  // The date stands for the creation time when there is one, so that the identifiers stay the
  // same from one conversion of the message to the next.
  ctx.time = in.date;
  if (ctx.time == 0)
    for (int i = 0; i < 4; ++i) ctx.time = ctx.time << 8 | static_cast<unsigned char>(ctx.seed[i]);
  uint32_t rc;
  if ((rc = mfsender::nf2mf(&top, &in))) return record_step(rc, "sender.nf2mf", kConvert);
  if ((rc = mfsubject::nf2mf(&top, &in))) return record_step(rc, "subject.nf2mf", kConvert);
  if ((rc = mfdate::nf2mf(&top, &in))) return record_step(rc, "date.nf2mf", kConvert);
  if ((rc = mfhash::nf2mf(&top, &in))) return record_step(rc, "hash.nf2mf", kConvert);
  if ((rc = mfrecipients::nf2mf(&top, &in))) return record_step(rc, "recips.nf2mf", kConvert);

  std::vector<const nfatt *> related, mixed;
  for (const nfatt &a : in.atts) {
    if (a.simple && a.embedded) return kMimeInvalidArg;
    if (!a.simple && !a.embedded) continue;
    // Files with a Content-Id go with the HTML body; without one they have no place there
    // and go with the other attachments.
    if (a.simple && !a.simple->contentid.empty() && !in.htmlbody.empty()) related.push_back(&a);
    else mixed.push_back(&a);
  }
  if ((rc = layout(top, in, related, mixed, ctx))) return rc;
  top.add_field("MIME-Version", "1.0");
  top.add_field("Message-Id", in.message_id.empty() ? make_message_id(ctx.seed, ctx.time)
                                                    : one_line(in.message_id));
  return 0;
}
