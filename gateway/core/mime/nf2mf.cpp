// The neutral form to MIME: header fields, bodies and attachments, written into the
// writer's entity tree.
#include <ctime>
#include <map>
#include <vector>

#include "core/mime/mime_converters.h"
#include "core/mime/mime_steps.h"
#include "core/mime/mime_text.h"

namespace {

constexpr size_t kMaxPlainLine = 998;  // RFC 5322 line limit

// A display name: plain when it needs no encoding (quoted when it holds a "."), else
// windows-1251 Q words.
std::string display_name(const std::string &name) {
  if (needs_encoding(name)) return q_words(name);
  // No escaping is needed inside the quotes: a name holding a quote or backslash has already gone
  // to q_words. "J. Smith" is quoted because a dot may not stand in an unquoted phrase.
  if (name.find('.') != std::string::npos) return "\"" + name + "\"";
  return name;
}

// Builds one address for From, To, Cc or Bcc. Angle brackets in the address are dropped before new
// ones are put round it, so "<a@b>" and "a@b" give the same result; an empty name leaves the
// bracketed address alone.
std::string mailbox(const std::string &name, const std::string &address) {
  std::string addr;
  for (char c : one_line(address))
    if (c != '<' && c != '>') addr += c;
  if (name.empty()) return "<" + addr + ">";
  return display_name(name) + " <" + addr + ">";
}

// Tells whether s can stand as a media type or subtype: not empty, and free of spaces, control
// characters, non-ASCII bytes and the separators MIME reserves.
bool token(const std::string &s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 127 || std::string_view("()<>@,;:\\\"/[]?=").find(char(c)) != std::string_view::npos)
      return false;
  return true;
}

}  // namespace

uint32_t mfsender::nf2mf(mime_entity *target, const nfmessage *in) {
  uint32_t rc = 0;
  func_trace_ret trace("mfsender::nf2mf", 2, &rc);
  if (!target || !in) return rc = kMimeInvalidArg;
  // Without an address no From field is written, even when there is a name, and the call still
  // succeeds.
  if (!in->senderaddr.empty()) target->add_field("From", mailbox(in->sendername, in->senderaddr));
  return rc;
}

uint32_t mfsubject::nf2mf(mime_entity *target, const nfmessage *in) {
  uint32_t rc = 0;
  func_trace_ret trace("mfsubject::nf2mf", 2, &rc);
  if (!target || !in) return rc = kMimeInvalidArg;
  // An empty subject still gives an empty Subject field. For plain text 9 is the length of
  // "Subject: ". A full B word of 71 characters leaves no room for another, so each further word
  // gets its own line.
  if (needs_encoding(in->subject))
    target->add_field("Subject", fold_unstructured(b_words(in->subject), 15));
  else
    target->add_field("Subject", fold_unstructured(in->subject, 9));
  return rc;
}

uint32_t mfdate::nf2mf(mime_entity *target, const nfmessage *in) {
  uint32_t rc = 0;
  func_trace_ret trace("mfdate::nf2mf", 2, &rc);
  if (!target || !in) return rc = kMimeInvalidArg;
  // Zero means no date: the field is left out and that is no error. A time localtime_r cannot
  // convert is treated alike.
  if (in->date == 0) return rc;
  // Fixed English names, as the Date field requires; strftime would take them from the process
  // locale.
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = time_t(in->date);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return rc;
  // Minutes east of UTC. The sign is taken off first so that the division and remainder below work
  // on a positive number: -12600 seconds becomes -210, then 210, and prints as "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[128];
  snprintf(buf, sizeof buf, "%s, %d %s %4d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7],
           tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
           tm.tm_sec, sign, off / 60, off % 60);
  std::string value = buf;
  // Text in parentheses is a comment in a Date field; readers go by the numeric offset before it.
  if (tm.tm_zone && *tm.tm_zone) value += std::string(" (") + tm.tm_zone + ")";
  target->add_field("Date", value);
  return rc;
}

uint32_t mfhash::nf2mf(mime_entity *target, const nfmessage *in) {
  uint32_t rc = 0;
  func_trace_ret trace("mfhash::nf2mf", 2, &rc);
  if (!target || !in) return rc = kMimeInvalidArg;
  if (!in->notifhash.empty()) target->add_field("X-TmrNotif-Hash", one_line(in->notifhash));
  return rc;
}

uint32_t mfrecipients::nf2mf(mime_entity *target, const nfmessage *in) {
  uint32_t rc = 0;
  func_trace_ret trace("mfrecipients::nf2mf", 2, &rc);
  if (!target || !in) return rc = kMimeInvalidArg;
  // The map sorts by name, which would put Bcc and Cc before To, so the order is kept apart.
  // Recipients To a, Cc b, To c give a To field with a and c, then a Cc field with b.
  std::vector<std::string> order;  // field names in the order of their first recipient
  std::map<std::string, std::string> values;
  for (const nfrecipient &r : in->recips) {
    // Any kind other than 2 and 3, 0 included, goes to To.
    std::string field = r.kind == 2 ? "Cc" : r.kind == 3 ? "Bcc" : "To";
    auto [it, fresh] = values.emplace(field, std::string());
    if (fresh) order.push_back(field);
    else it->second += ",\r\n ";
    it->second += mailbox(r.name, r.address);
  }
  for (const std::string &field : order) target->add_field(field, values[field]);
  return rc;
}

uint32_t mftext::nf2mf(mime_entity *target, const nfmessage *in, int flag) {
  uint32_t rc = 0;
  func_trace_ret trace("mftext::nf2mf", 2, &rc);
  if (!target || !in) return rc = kMimeInvalidArg;
  const std::string &body = flag == 1 ? in->htmlbody : in->textbody;
  // A plain body is one line (a line break needs encoding); past 998 bytes no mail server
  // would take it, so such a body is encoded too.
  if (needs_encoding(body) || body.size() > kMaxPlainLine) {
    target->add_field("Content-Transfer-Encoding", "base64");
    target->body = base64_lines(body);
  } else {
    target->body = body;
  }
  // The charset is only a label: the body bytes are written in the page they are already in, so
  // codepage must match them.
  target->set_content_type(flag == 1 ? "text/html" : "text/plain",
                           {{"charset", charset_of_codepage(in->codepage)}});
  return rc;
}

// Appends one file as a base64 part, so parts stand in the order of the calls. The same name goes
// into both the name and filename parameters, since readers differ in which they use.
uint32_t mfattachment::nf2mf(mime_entity *parent, const nfatt *element) {
  func_trace trace("mfattachment::nf2mf", 2);
  if (!parent || !element || !element->simple) return kMimeInvalidArg;
  const nfattSimple &att = *element->simple;
  std::string name = needs_encoding(att.filename) ? fold_unstructured(b_words(att.filename), 15)
                                                  : att.filename;
  jlvl(4, "Att name: %s", name.c_str());
  mime_entity part;
  part.add_field("Content-Transfer-Encoding", "base64");
  // A media type that is not two tokens (empty from a TNEF or MAPI source, or damaged) would
  // make a broken field: such a file goes as application/octet-stream.
  std::string type = token(att.mimetype) && token(att.subtype) ? att.mimetype + "/" + att.subtype
                                                               : "application/octet-stream";
  part.set_content_type(type, {{"name", name}});
  std::string cid = one_line(att.contentid);
  if (!cid.empty()) part.add_field("Content-Id", cid);
  // A part with a content id is marked inline because an HTML body can show it through a cid:
  // reference; the test uses the cleaned id, so one made only of line breaks counts as none.
  part.set_disposition(cid.empty() ? "attachment" : "inline", {{"filename", name}});
  part.body = base64_lines(att.data);
  parent->parts.push_back(std::move(part));
  return 0;
}

uint32_t mfembedmes::nf2mf(mime_entity *parent, const nfatt *element, mime_write_ctx &ctx) {
  uint32_t rc = 0;
  func_trace_ret trace("mfembedmes::nf2mf", 2, &rc);
  if (!parent || !element || !element->embedded) return rc = kMimeInvalidArg;
  mime_entity part;
  // The message/rfc822 type does not allow base64 for the part itself; encoding is left to the
  // parts within the inner message.
  part.add_field("Content-Transfer-Encoding", "7bit");
  part.set_content_type("message/rfc822", {});
  part.set_disposition("attachment", {});
  mime_entity inner;
  // The inner message gets a context of its own, one level deeper, so the outer ctx is not changed
  // by it.
  mime_write_ctx inner_ctx;
  inner_ctx.depth = ctx.depth + 1;
  rc = mime_write_message(*element->embedded, inner, inner_ctx);
  part.body = inner.assemble();
  parent->parts.push_back(std::move(part));
  return rc;
}
