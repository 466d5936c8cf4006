// MIME to the neutral form: the header converters, the bodies, the attachments and the walk
// over the MIME tree.
#include <strings.h>

#include "core/mime/header_words.h"
#include "core/mime/mime_converters.h"
#include "core/mime/mime_gmime.h"
#include "core/mime/mime_steps.h"
#include "core/mime/mime_text.h"

namespace {

// Fills a neutral message from a parsed MIME message, one converter for each kind of content:
// sender, subject, date, hash and id, recipients, bodies, attachments and embedded messages. A
// missing header is not an error and leaves its target field as it was. Raw header text passes
// through b_words_as_q before GMime decodes its words. The two bodies of a message meet in
// settle_charsets, which needs the same mime_read_ctx for both, while an embedded message gets a
// context of its own.
bool iequals(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// Appends the mailboxes of an address list (groups skipped with their members).
void add_mailboxes(InternetAddressList *list, int32_t kind, nfmessage &out) {
  // A null list counts as empty, so callers can pass on the result of a parse that gave nothing.
  int n = list ? internet_address_list_length(list) : 0;
  for (int i = 0; i < n; ++i) {
    InternetAddress *a = internet_address_list_get_address(list, i);
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    nfrecipient r;
    r.address = mailbox_address(INTERNET_ADDRESS_MAILBOX(a));
    r.name = host_text(internet_address_get_name(a));
    r.addrtype = "SMTP";
    r.kind = kind;
    out.recips.push_back(std::move(r));
  }
}

// The list returned belongs to the caller, who unrefs it when it is not null.
InternetAddressList *parse_addresses(const std::string &value) {
  mime_keep_converters(value);
  return internet_address_list_parse(mime_options(), b_words_as_q(value).c_str());
}

// The decoded text of an unstructured field's raw value, in windows-1251.
std::string decoded_field(const std::string &raw) {
  mime_keep_converters(raw);
  // GMime allocates this string, so it is released with g_free once host_text has made its own
  // copy.
  char *utf8 = g_mime_utils_header_decode_text(mime_options(), b_words_as_q(raw).c_str());
  std::string out = host_text(utf8);
  g_free(utf8);
  return out;
}

// A parameter of a Content-Disposition or Content-Type field, read from the field's raw
// value so that its encoded words decode whole.
std::string field_parameter(GMimeObject *entity, const char *field, const char *parameter) {
  bool present = false;
  std::string raw = header_text(entity, field, &present);
  if (!present) return {};
  std::string safe = b_words_as_q(raw);
  const char *value = nullptr;
  std::string out;
  // The two fields have different parsers. Any field name other than Content-Disposition, in
  // whatever letter case, is parsed as a content type.
  if (g_ascii_strcasecmp(field, "Content-Disposition") == 0) {
    GMimeContentDisposition *d = g_mime_content_disposition_parse(mime_options(), safe.c_str());
    // The value points into the parsed object, so it is copied into out before the unref below.
    if (d && (value = g_mime_content_disposition_get_parameter(d, parameter))) out = value;
    if (d) g_object_unref(d);
  } else {
    GMimeContentType *t = g_mime_content_type_parse(mime_options(), safe.c_str());
    if (t && (value = g_mime_content_type_get_parameter(t, parameter))) out = value;
    if (t) g_object_unref(t);
  }
  return out;
}

// The text body and the HTML body share one code page: a body whose charset differs from
// the other body's is converted to it, or both go to UTF-8; nothing is relabelled.
void settle_charsets(nfmessage &out, mime_read_ctx &ctx, int flag, std::string charset) {
  // A nonzero flag means that the HTML body has just been stored and the text body is the other
  // one; zero means the reverse. Both are references into the message, so the swaps below change
  // it directly.
  std::string &body = flag ? out.htmlbody : out.textbody;
  std::string &other = flag ? out.textbody : out.htmlbody;
  std::string &other_cs = flag ? ctx.text_charset : ctx.html_charset;
  uint32_t cp = codepage_of_charset(charset);
  if (cp == 0) {
    // A charset without a code page of its own: the text goes to UTF-8.
    std::string utf8;
    // The conversion goes to a separate string, and the body is replaced only when it succeeds.
    if (recode(body, charset, "utf-8", utf8)) {
      body.swap(utf8);
      charset = "utf-8";
      cp = 65001;
    } else {
      jlvl(2, "Body charset %s cannot be converted; kept as it is", charset.c_str());
      cp = 20866;
    }
  }
  // The body stored first sets the charset. With a koi8-r text body in place, an HTML body in
  // windows-1251 is recoded to koi8-r and the message takes the koi8-r code page. An empty other
  // body sets no condition.
  if (!other.empty() && !other_cs.empty() && codepage_of_charset(other_cs) != cp) {
    std::string converted;
    if (recode(body, charset, other_cs, converted)) {
      body.swap(converted);
      charset = other_cs;
      cp = codepage_of_charset(other_cs);
    } else {
      std::string a, b;
      // This is reached when the new body has characters the other charset cannot hold, for
      // instance. Both results are built before either swap, so one body is never in UTF-8 while
      // the other failed to follow.
      if (recode(body, charset, "utf-8", a) && recode(other, other_cs, "utf-8", b)) {
        body.swap(a);
        other.swap(b);
        charset = other_cs = "utf-8";
        cp = 65001;
      }
    }
  }
  (flag ? ctx.html_charset : ctx.text_charset) = charset;
  out.codepage = cp;
  jlvl(2, "Body code page: %u", cp);
}

}  // namespace

uint32_t mfsender::mf2nf(GMimeMessage *msg, nfmessage *out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfsender::mf2nf", 2, &rc);
  if (!msg || !out) return rc = kMimeInvalidArg;
  bool present = false;
  std::string from = header_text(GMIME_OBJECT(msg), "From", &present);
  if (!present) return rc;
  InternetAddressList *list = parse_addresses(from);
  // A scratch message takes the parsed mailboxes, so the sender does not end up among the
  // recipients of out. Only the first mailbox is used when From names several.
  nfmessage tmp;
  add_mailboxes(list, 0, tmp);
  if (list) g_object_unref(list);
  if (tmp.recips.empty()) return rc;
  out->sendername = tmp.recips.front().name;
  out->senderaddr = tmp.recips.front().address;
  out->senderaddrtype = "SMTP";
  out->senderkind = 0;
  jlvl(2, "Sender: %s", out->senderaddr.c_str());
  return rc;
}

uint32_t mfsubject::mf2nf(GMimeMessage *msg, nfmessage *out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfsubject::mf2nf", 2, &rc);
  if (!msg || !out) return rc = kMimeInvalidArg;
  bool present = false;
  std::string raw = header_text(GMIME_OBJECT(msg), "Subject", &present);
  if (!present) return rc;
  // Every encoded word decoded with its own charset into UTF-8, then windows-1251.
  out->subject = decoded_field(raw);
  jlvl(2, "Subject: %s", out->subject.c_str());
  return rc;
}

uint32_t mfdate::mf2nf(GMimeMessage *msg, nfmessage *out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfdate::mf2nf", 2, &rc);
  if (!msg || !out) return rc = kMimeInvalidArg;
  bool present = false;
  std::string text = header_text(GMIME_OBJECT(msg), "Date", &present);
  if (!present) return rc;
  // A date that cannot be parsed gives null; out->date then keeps its value and the call still
  // succeeds.
  GDateTime *dt = g_mime_utils_header_decode_date(text.c_str());
  if (dt) {
    out->date = int64_t(uint32_t(g_date_time_to_unix(dt)));
    g_date_time_unref(dt);
  }
  return rc;
}

uint32_t mfhash::mf2nf(GMimeMessage *msg, nfmessage *out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfhash::mf2nf", 2, &rc);
  if (!msg || !out) return rc = kMimeInvalidArg;
  bool present = false;
  std::string hash = header_text(GMIME_OBJECT(msg), "X-TmrNotif-Hash", &present);
  if (present) out->notifhash = hash;
  std::string id = header_text(GMIME_OBJECT(msg), "Message-ID", &present);
  if (present) out->message_id = id;
  return rc;
}

uint32_t mfrecipients::mf2nf(GMimeMessage *msg, nfmessage *out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfrecipients::mf2nf", 2, &rc);
  if (!msg || !out) return rc = kMimeInvalidArg;
  GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  int n = list ? g_mime_header_list_get_count(list) : 0;
  // The whole header list is walked instead of looking fields up by name, so repeated To, Cc or
  // Bcc fields all add their recipients, in header order.
  for (int i = 0; i < n; ++i) {
    GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
    const char *name = g_mime_header_get_name(h);
    // Names match in any letter case: "CC" gives 2, and "Subject" gives 0 and is skipped.
    int32_t kind = iequals(name, "to") ? 1 : iequals(name, "cc") ? 2 : iequals(name, "bcc") ? 3 : 0;
    if (kind == 0) continue;
    std::string value;
    // The raw value can still be folded. Dropping only CR and LF keeps the blank that starts a
    // continuation line, so "one,\r\n two" becomes "one, two".
    for (const char *p = g_mime_header_get_raw_value(h); p && *p; ++p)
      if (*p != '\r' && *p != '\n') value += *p;
    InternetAddressList *addrs = parse_addresses(value);
    add_mailboxes(addrs, kind, *out);
    if (addrs) g_object_unref(addrs);
  }
  return rc;
}

uint32_t mftext::mf2nf(GMimeObject *entity, nfmessage *out, int flag, mime_read_ctx &ctx) {
  uint32_t rc = 0;
  func_trace_ret trace("mftext::mf2nf", 2, &rc);
  if (!entity || !out || !GMIME_IS_PART(entity)) return rc = kMimeInvalidArg;
  GMimePart *part = GMIME_PART(entity);
  std::string body = part_content(part, false);
  GMimeContentEncoding enc = g_mime_part_get_content_encoding(part);
  // Line ends are rewritten only for content that was base64 or quoted-printable; under other
  // encodings the body stays as part_content gave it.
  if (enc == GMIME_CONTENT_ENCODING_BASE64 || enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)
    body = to_crlf(body);
  const char *cs = g_mime_object_get_content_type_parameter(entity, "charset");
  // A missing charset and an empty one are both taken as windows-1251.
  std::string charset = cs && *cs ? cs : "windows-1251";
  (flag ? out->htmlbody : out->textbody).swap(body);
  // The body must already be in out, because settle_charsets works on the message's own strings. A
  // later part with the same flag replaces the earlier body.
  settle_charsets(*out, ctx, flag, charset);
  return rc;
}

uint32_t mfattachment::mf2nf(GMimeObject *entity, nfmessage *out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfattachment::mf2nf", 2, &rc);
  if (!entity || !out) return rc = kMimeInvalidArg;
  nfatt element;
  if ((rc = element.allocSimple()) != 0)
    return rc = record_step(rc, "nfatt.allocSimple", "mfattachment::mf2nf");
  // att refers to the object held by element, so the fields set through it go along when the
  // pointer is swapped into the list at the end.
  nfattSimple &att = *element.simple;
  GMimeContentType *ct = g_mime_object_get_content_type(entity);
  att.mimetype =
      ct && g_mime_content_type_get_media_type(ct) ? g_mime_content_type_get_media_type(ct) : "";
  att.subtype = ct && g_mime_content_type_get_media_subtype(ct)
                    ? g_mime_content_type_get_media_subtype(ct)
                    : "";
  std::string name = field_parameter(entity, "Content-Disposition", "filename");
  // The name parameter of Content-Type is only a fallback, for a disposition that is missing or
  // has no file name.
  if (name.empty()) name = field_parameter(entity, "Content-Type", "name");
  att.filename = host_text(name.c_str());
  jlvl(4, "Att name: %s", att.filename.c_str());
  bool present = false;
  std::string cid = header_text(entity, "Content-Id", &present);
  if (present) att.contentid = cid;
  if (GMIME_IS_PART(entity)) {
    att.data = part_content(GMIME_PART(entity), true);
  } else {
    // A container kept whole (a message part of another kind): its text as it stands.
    GMimeObject *content = entity;
    if (GMIME_IS_MESSAGE_PART(entity)) {
      GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(entity));
      content = inner ? GMIME_OBJECT(inner) : nullptr;
    }
    // A message part with no message inside leaves content null; the attachment is still added,
    // with empty data.
    if (content) {
      char *text = g_mime_object_to_string(content, nullptr);
      if (text) att.data = text;
      g_free(text);
    }
  }
  // Moved, not copied: attachment data can be large.
  out->atts.emplace_back();
  std::swap(out->atts.back().simple, element.simple);
  return rc;
}

uint32_t mfembedmes::mf2nf(GMimeObject *entity, nfmessage *out, mime_read_ctx &ctx) {
  uint32_t rc = 0;
  func_trace_ret trace("mfembedmes::mf2nf", 2, &rc);
  if (!entity || !out || !GMIME_IS_MESSAGE_PART(entity)) return rc = kMimeInvalidArg;
  GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(entity));
  // With no inner message the call succeeds and adds no attachment.
  if (!inner) return rc;
  nfatt element;
  if ((rc = element.allocEmbedded()) != 0)
    return rc = record_step(rc, "nfatt.allocEmbedded", "mfembedmes::mf2nf");
  // A fresh context keeps the charsets of the outer bodies from affecting the inner ones. Only the
  // nesting depth carries over: at depth 0 outside, the inner message is read at depth 1.
  mime_read_ctx inner_ctx;
  inner_ctx.depth = ctx.depth + 1;
  // The inner message is read completely before an entry is added to out, so a failure adds no
  // partly filled attachment.
  if ((rc = mime_read_message(inner, *element.embedded, inner_ctx)) != 0)
    return rc = record_step(rc, "Read", "mfembedmes::mf2nf");
  // Moved, not copied: the element is the list's own.
  out->atts.emplace_back();
  std::swap(out->atts.back().embedded, element.embedded);
  return rc;
}
