// Encoder, inner package: MHA_encode_init and MHA_encode_add. One multipart/mixed level per
// message; each attachment, the message text "$Tamrel-Message$.txt" and the signature
// records "TMRSIGN.TMS" travel as base64 (or binary) parts with the system's X- headers.
// The raw bytes of those parts, in package order, form the hash stream that the outer layer
// hashes and signs.
//
// Level numbers appear in boundaries as 3 upper-case hexadecimal digits ("%03X"); readers
// must parse them in base 16.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "smime_certs.h"
#include "smime_clock.h"
#include "smime_encoder.h"
#include "smime_errors.h"
#include "smime_settings.h"
#include "stores_held.h"
#include "text_codings.h"

namespace smime {
namespace {

// close_level writes parts of these names behind the caller's attachments: the text for every
// level it closes, the records when attachment signatures are on and a record is present.
const char kMessageTextName[] = "$Tamrel-Message$.txt";
const char kRecordsName[] = "TMRSIGN.TMS";

bool put(TempText &t, std::string_view s) { return t.data.append(s); }

// The header ends without its empty line: the CR LF that opens the next delimiter supplies it.
// Nested levels get their MIME-Version from begin_nested, and X-Confirmation is written once, on
// level 0.
std::string level_header(const MHA_CTX *ctx, int level) {
  std::string h;
  if (level == 0) {
    h += "MIME-Version: 1.0\r\n";
    h += (ctx->EncodeFlags & MHD_CONFIRM_DATA) ? "X-Confirmation: 1\r\n" : "X-Confirmation: 0\r\n";
  }
  h += "Content-Type: multipart/mixed;\r\n boundary=\"" + level_boundary(ctx, level) + "\"\r\n";
  return h;
}

// Line of the level text for an address item.
bool address_line(MHA_CTX *ctx, const char *head, const MHA_ADDRESS &a) {
  std::string line = head + one_line(display_of(a.Name, a.Address)) + " <" +
                     one_line(address_part(a.TypeAddress, a.Address)) + ">\r\n";
  return put(ctx->Levels[ctx->Level], line);
}

// Recipients get an upper-case type for the certificate lookup and the list; the sender of a ready
// message keeps the type as given. Null texts become empty.
AddressNode node_of(const MHA_ADDRESS &a, bool upper_type) {
  return AddressNode{
      upper_type ? upper(a.TypeAddress) : std::string(a.TypeAddress ? a.TypeAddress : ""),
      display_of(a.Name, a.Address), a.Address != nullptr ? a.Address : ""};
}

// Any type other than From, To and Cc gives the Bcc member, so the caller must pass an address
// item.
const MHA_ADDRESS &address_of(const MHA_OBJECT *o) {
  switch (o->Type) {
    case MHD_FROM:
      return o->From;
    case MHD_TO:
      return o->To;
    case MHD_CC:
      return o->Cc;
    default:
      return o->Bcc;
  }
}

// A recipient that counts for encryption must have certificates. 0 or -1 (the encoder state
// is kept: the caller may go on without that recipient).
int check_recipient(MHA_CTX *ctx, const MHA_ADDRESS &a) {
  if (!ctx->CollectRecipients || !(ctx->EncodeFlags & MHD_ENCRYPTED_DATA)) return 0;
  // Both failures below return without fail_encode, which would release the encoder and refuse
  // further items.
  if (a.TypeAddress == nullptr || a.Address == nullptr) {
    push_error(kStackBoth, kErrAddressType, a.TypeAddress != nullptr ? a.TypeAddress : "");
    push_step("is_cert_by_address", "MHA_encode_add");
    flush_log();
    return -1;
  }
  if (is_cert_by_address(ctx, node_of(a, true)) != 0) {
    push_step("is_cert_by_address", "MHA_encode_add");
    flush_log();
    return -1;
  }
  return 0;
}

// In a Bcc recipient's own copy only the MHD_BCC item counts for encryption; in any other
// shared package only To and Cc do (its Bcc items are dropped before they get here).
bool counts_for_encryption(const MHA_CTX *ctx, const MHA_OBJECT *o) {
  return ((ctx->EncodeFlags & MHD_BCC_COPY) != 0) == (o->Type == MHD_BCC);
}

int add_recipient(MHA_CTX *ctx, const MHA_OBJECT *o, bool write_line) {
  const MHA_ADDRESS &a = address_of(o);
  const bool counts = counts_for_encryption(ctx, o);
  // Checked before anything is written, so a refused recipient leaves no text line and no entry in
  // Recipients.
  if (counts && check_recipient(ctx, a) != 0) return -1;
  if (write_line && o->Type != MHD_BCC) {
    // The first To or Cc of a level opens the header line; later ones become further lines
    // beginning with a comma: "To: A <x>", then ", B <y>".
    int32_t &started = o->Type == MHD_TO ? ctx->ToStarted : ctx->CcStarted;
    const char *head = started ? ", " : (o->Type == MHD_TO ? "To: " : "Cc: ");
    if (!address_line(ctx, head, a))
      return fail_encode(ctx, "malloc", "MHA_encode_add", kErrNoMemory);
    started = 1;
  }
  if (counts && ctx->CollectRecipients) ctx->Recipients.push_back(node_of(a, true));
  return 0;
}

int begin_main(MHA_CTX *ctx, bool ready) {
  ctx->Recipients.clear();
  ctx->CollectRecipients = 1;
  ctx->ToStarted = ctx->CcStarted = 0;
  ctx->Level = 0;
  // A ready message brings its own headers and boundaries, so the package and the level texts stay
  // untouched.
  if (ready) return 0;
  // One template serves the whole package; level_boundary puts the level number in front of it.
  ctx->BoundaryTemplate = make_boundary_template(now_seconds());
  for (TempText &t : ctx->Levels) t.reset();
  if (!put(ctx->Package, level_header(ctx, 0)))
    return fail_encode(ctx, "malloc", "MHA_encode_add", kErrNoMemory);
  ctx->Levels[0].start();
  return 0;
}

int begin_nested(MHA_CTX *ctx, const MHA_OBJECT *o) {
  if (ctx->Level >= kMaxLevel) return fail_encode(ctx, "Level >= 127", "MHA_encode_add");
  // close_level does not turn collecting on again, so the main message's sender and recipients
  // must be added before its first nested message to count.
  ctx->CollectRecipients = 0;
  ctx->ToStarted = ctx->CcStarted = 0;
  // The longest text is 140 characters, from a 37-character boundary and an 11-character position,
  // so it fits with its terminator.
  char head[160];
  std::snprintf(head, sizeof head,
                "\r\n--%s\r\nContent-Type: message/rfc822\r\nMIME-Version: 1.0\r\n"
                "X-Rendering-Position: %d\r\nX-Method: 1\r\n",
                level_boundary(ctx, ctx->Level).c_str(), o->PositionMessage);
  // The delimiter above uses the parent's boundary; the header below needs the child's, so the
  // level goes up between them.
  ctx->Level += 1;
  if (!put(ctx->Package, head) || !put(ctx->Package, level_header(ctx, ctx->Level)))
    return fail_encode(ctx, "malloc", "MHA_encode_add", kErrNoMemory);
  ctx->Levels[ctx->Level].start();
  return 0;
}

// Ends the current level in a fixed order: attachment signing, message text part, records part,
// then the closing delimiter. The text goes out here because items may be added to it until the
// level ends.
int close_level(MHA_CTX *ctx, bool nested) {
  const char *fn = "MHA_encode_add";
  if (nested && ctx->Level == 0) return fail_encode(ctx, "Level == 0", fn);
  if (attachment_signatures_on(ctx) && create_attached_sign(ctx) != 0)
    return fail_encode(ctx, "create_attached_sign", fn);
  SecureBuffer text;
  if (!ctx->Levels[ctx->Level].read_back(text))
    return fail_encode(ctx, "save_tempfile", fn, kErrNoMemory);
  if (!write_data_part(ctx, kMessageTextName, -1, 1, text.data(), text.size(), nullptr, true))
    return fail_encode(ctx, "save_tempfile", fn, kErrNoMemory);
  if (attachment_signatures_on(ctx) && ctx->RecordPresent &&
      !write_data_part(ctx, kRecordsName, -1, 1, ctx->Records.data(), ctx->Records.size(), nullptr,
                       true))
    return fail_encode(ctx, "save_tempfile", fn, kErrNoMemory);
  // Cleared so that the records of this level do not go out again with the enclosing one.
  ctx->Records.clear();
  ctx->RecordPresent = 0;
  std::string b = level_boundary(ctx, ctx->Level);
  // An empty koi8-r text part and the closing delimiter end the level. They go to the package
  // alone and are not part of the hash stream.
  std::string tail = "\r\n--" + b +
                     "\r\nContent-Type: text/plain;\r\n charset=\"koi8-r\"\r\n"
                     "Content-Transfer-Encoding: 7bit\r\n\r\n\r\n--" +
                     b + "--\r\n";
  if (!put(ctx->Package, tail)) return fail_encode(ctx, "save_tempfile", fn, kErrNoMemory);
  if (nested) ctx->Level -= 1;
  return 0;
}

int add_level_line(MHA_CTX *ctx, const MHA_OBJECT *o) {
  const char *fn = "MHA_encode_add";
  TempText &text = ctx->Levels[ctx->Level];
  std::string line;
  switch (o->Type) {
    case MHD_DATE:
      if (!convert_gmt_time(o->Date, line)) {
        push_step("FileTimeToSystemTime", "convert_gmt_time");
        return fail_encode(ctx, "convert_gmt_time", fn, kErrDate);
      }
      line = "Date: " + line + "\r\n";
      break;
    case MHD_SUBJECT:
      line = "Subject: " + one_line(o->Subject != nullptr ? o->Subject : "") + "\r\n";
      break;
    case MHD_HTML: {
      if (o->Html == nullptr || o->LengthHtml == 0) return 0;
      // The number written is the size of the base64 text, not LengthHtml, and no line end is
      // added after the text.
      std::string b64 = base64_encode(o->Html, o->LengthHtml);
      line = "Mime-Body-Html-Base64:" + std::to_string(b64.size()) + "\r\n" + b64;
      break;
    }
    case MHD_BODY:
      // The body is held apart from the header lines in data, so those may still follow it; a
      // second body item replaces the first.
      text.kept.clear();
      if (!text.kept.append("Body:\r\n") ||
          (o->Body != nullptr && !text.kept.append(o->Body, o->LengthBody)))
        return fail_encode(ctx, "write_body_to_tempfile", fn, kErrNoMemory);
      return 0;
  }
  if (!put(text, line)) return fail_encode(ctx, "save_tempfile", fn, kErrNoMemory);
  return 0;
}

int add_attachment(MHA_CTX *ctx, const MHA_OBJECT *o) {
  // Empty attachments skip signing but are still written below as a part of length 0.
  if (attachment_signatures_on(ctx) && o->LengthAttachment > 0 && o->DataAttachment != nullptr) {
    bool consumed = false;
    if (add_sign_to_attachment(ctx, o, consumed) != 0)
      return fail_encode(ctx, "add_sign_to_attachment", "MHA_encode_add");
    // consumed means that the item is dealt with and no part is written for it here.
    if (consumed) return 0;
  }
  const uint8_t *data = o->DataAttachment;
  size_t n = data != nullptr ? o->LengthAttachment : 0;
  if (!write_data_part(ctx, o->NameAttachment != nullptr ? o->NameAttachment : "",
                       o->PositionAttachment, o->MethodAttachment, data, n, o->ContentIdAttachment,
                       true))
    return fail_encode(ctx, "save_tempfile", "MHA_encode_add", kErrNoMemory);
  return 0;
}

// "X-Message-Hash:" value of a ready message into HashStr (9..127 bytes with its line end).
void take_hash_line(MHA_CTX *ctx, std::string_view m) {
  // Emptied first, so a message without a usable line does not keep an earlier value.
  ctx->HashStr[0] = '\0';
  size_t at = m.find("X-Message-Hash:");
  if (at == std::string_view::npos) return;
  size_t start = at + std::strlen("X-Message-Hash:");
  size_t lf = m.find('\n', start);
  if (lf == std::string_view::npos) return;
  size_t span = lf + 1 - start;
  if (span < 9 || span > 127) return;
  std::string v(m.substr(start, lf - start));
  if (!v.empty() && v.back() == '\r') v.pop_back();
  alltrim(v);
  std::snprintf(ctx->HashStr, sizeof ctx->HashStr, "%s", v.c_str());
}

// Start of the ready message: with 0x800, the last of at most two counted
// "MIME-Version: 1.0" lines.
size_t ready_start(const MHA_CTX *ctx, std::string_view m) {
  if (!(ctx->EncodeFlags & MHD_STRIP_MIME_VERSION)) return 0;
  const std::string_view key = "MIME-Version: 1.0";
  size_t from = 0, last = std::string_view::npos;
  int counted = 0;
  while (counted < 2) {
    size_t at = m.find(key, from);
    if (at == std::string_view::npos) break;
    size_t after = at + key.size();
    from = after;
    // A key counts when LF or CR LF follows it directly. With counted keys at offsets 0 and 300
    // the result is 300 and a third is not looked for; with none it is 0.
    if ((after < m.size() && m[after] == '\n') ||
        (after + 1 < m.size() && m[after] == '\r' && m[after + 1] == '\n')) {
      last = at;
      ++counted;
    }
  }
  return last == std::string_view::npos ? 0 : last;
}

int add_ready(MHA_CTX *ctx, const MHA_OBJECT *o) {
  const char *fn = "MHA_encode_add";
  switch (o->Type) {
    case MHD_BEGIN_MAIN_MESSAGE:
      return begin_main(ctx, true);
    case MHD_END_MAIN_MESSAGE:
      ctx->CollectRecipients = 0;
      ctx->ToStarted = ctx->CcStarted = 0;
      return 0;
    case MHD_FROM:
      if (ctx->CollectRecipients) ctx->Sender = node_of(o->From, false);
      return 0;
    case MHD_TO:
    case MHD_CC:
    case MHD_BCC:
      return add_recipient(ctx, o, false);
    case MHD_MIME_MESSAGE: {
      std::string_view m(reinterpret_cast<const char *>(o->MimeMessage),
                         o->MimeMessage != nullptr ? o->LengthMimeMessage : 0);
      // The hash line is taken from the full message, before the start is cut off for the package.
      take_hash_line(ctx, m);
      if (!put(ctx->Package, m.substr(ready_start(ctx, m))))
        return fail_encode(ctx, "save_tempfile", fn, kErrNoMemory);
      return 0;
    }
    default:
      return 0;
  }
}

int add_normal(MHA_CTX *ctx, const MHA_OBJECT *o) {
  // Apart from the begin of the main message, each item needs an open text on the current level;
  // without one the whole encode fails.
  if (o->Type != MHD_BEGIN_MAIN_MESSAGE && !ctx->Levels[ctx->Level].open)
    return fail_encode(ctx, "MHD_BEGIN_MAIN_MESSAGE", "MHA_encode_add");
  switch (o->Type) {
    case MHD_BEGIN_MAIN_MESSAGE:
      return begin_main(ctx, false);
    case MHD_BEGIN_ATTACH_MESSAGE:
      return begin_nested(ctx, o);
    case MHD_END_MAIN_MESSAGE:
      return close_level(ctx, false);
    case MHD_END_ATTACH_MESSAGE:
      return close_level(ctx, true);
    case MHD_FROM:
      if (!address_line(ctx, "From: ", o->From))
        return fail_encode(ctx, "malloc", "MHA_encode_add", kErrNoMemory);
      if (ctx->CollectRecipients) ctx->Sender = node_of(o->From, true);
      return 0;
    case MHD_TO:
    case MHD_CC:
    case MHD_BCC:  // never written
      return add_recipient(ctx, o, true);
    case MHD_DATE:
    case MHD_SUBJECT:
    case MHD_HTML:
    case MHD_BODY:
      return add_level_line(ctx, o);
    case MHD_ATTACHMENT:
      return add_attachment(ctx, o);
    default:
      return 0;
  }
}

}  // namespace

// Ends the encode: the log is flushed, the package dropped, and IsErrorEncode makes MHA_encode_add
// refuse items until MHA_encode_init succeeds. With code 0 just the step entry is pushed. The
// fixed -1 lets callers return the call itself.
int fail_encode(MHA_CTX *ctx, const char *step, const char *function, uint32_t code) {
  push_step(step, function);
  if (code != 0) push_error(kStackBoth, code);
  flush_log();
  release_encoder(ctx);
  ctx->IsErrorEncode = 1;
  return -1;
}

std::string make_boundary_template(int64_t t) {
  // The text is made of the low 32 bits of the time and their complement: t = 1 gives
  // "_00000001.FFFFFFFE".
  uint32_t low = uint32_t(uint64_t(t) & 0xFFFFFFFFu);
  char buf[40];
  std::snprintf(buf, sizeof buf, "_%08X.%08X", low, ~low);
  return buf;
}

// The prefix differs from that of level_boundary, so a search for this boundary does not stop at a
// level delimiter of the inner package.
std::string make_signed_boundary(int64_t t) {
  uint32_t low = uint32_t(uint64_t(t) & 0xFFFFFFFFu);
  char buf[64];
  std::snprintf(buf, sizeof buf, "----_=_SignedPart_000_%08X.%08X", low, ~low);
  return buf;
}

std::string level_boundary(const MHA_CTX *ctx, int level) {
  char buf[32];
  // Three fixed hexadecimal digits keep one level's boundary from being found inside another's;
  // level 10 gives "----_=_NextPart_00A" before the template.
  std::snprintf(buf, sizeof buf, "----_=_NextPart_%03X", unsigned(level) & 0xFFFu);
  return buf + ctx->BoundaryTemplate;
}

std::string upper(const char *text) {
  std::string s = text != nullptr ? text : "";
  for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string display_of(const char *name, const char *address) {
  if (name != nullptr && *name != '\0') return name;
  return address != nullptr ? address : "";
}

std::string address_part(const char *type, const char *address) {
  std::string t = upper(type);
  std::string a = address != nullptr ? address : "";
  // SMTP addresses stand bare, others carry the type: "ex" and "abc" give "EX:abc".
  return t == "SMTP" ? a : t + ":" + a;
}

bool write_data_part(MHA_CTX *ctx, std::string_view name, int position, int method,
                     const uint8_t *data, size_t n, const char *content_id, bool to_hash) {
  // The leading CR LF belongs to the delimiter, so it is not counted as data of the part before;
  // find_part_end removes it again.
  std::string h = "\r\n--" + level_boundary(ctx, ctx->Level) + "\r\n";
  h += "Content-Type: application/octet-stream;\r\n name=\"" +
       encode_word_koi8r(windows_to_koi8r(name)) + "\"\r\n";
  h += ctx->BinaryTransfer ? "Content-Transfer-Encoding: binary\r\n"
                           : "Content-Transfer-Encoding: base64\r\n";
  h += "X-Rendering-Position: " + std::to_string(position) + "\r\n";
  h += "X-Method: " + std::to_string(method) + "\r\n";
  // The length is that of the raw data, so it is the same for base64 and binary transfer.
  h += "X-Attachment-Length: " + std::to_string(n) + "\r\n";
  h += "X-Attachment-Name: " + hex_encode_name(name.empty() ? "Empty-Attachment-Name" : name) +
       "\r\n";
  if (content_id != nullptr && *content_id != '\0')
    h += "X-Attachment-Content-Id: " + hex_encode_name(content_id) + "\r\n";
  h += "\r\n";
  if (!ctx->Package.data.append(h)) return false;
  bool ok = ctx->BinaryTransfer ? ctx->Package.data.append(data, n)
                                : base64_append(ctx->Package.data, data, n);
  // The hash stream takes the raw bytes, not the base64 text, and is extended part by part with
  // the package, so both keep the same order.
  return ok && (!to_hash || ctx->HashStream.data.append(data, n));
}

// Drops everything collected for a package, both before a new start and after a failure.
// EncodeFlags, CollectRecipients and IsErrorEncode are left for the callers to set.
void release_encoder(MHA_CTX *ctx) {
  ctx->Package.reset();
  ctx->HashStream.reset();
  for (TempText &t : ctx->Levels) t.reset();
  ctx->BoundaryTemplate.clear();
  ctx->SignedBoundary.clear();
  ctx->Sender.reset();
  ctx->Recipients.clear();
  release_recipient_certs(ctx);
  ctx->Signs.clear();
  ctx->Records.clear();
  ctx->RecordPresent = 0;
  ctx->ArchivePathOut.clear();
  ctx->HashStr[0] = '\0';
  ctx->Level = 0;
}

}  // namespace smime

using namespace smime;

extern "C" {

ZV_EXPORT int MHA_encode_init(MHA_CTX *ctx, DWORD flags) {
  const char *fn = "MHA_encode_init";
  if (ctx == nullptr) return -1;
  release_encoder(ctx);
  if (set_archive_mode(ctx) != 0) return fail_encode(ctx, "set_archive_mode", fn);
  if (set_flag_auto_mode(ctx) != 0) return fail_encode(ctx, "set_flag_auto_mode", fn);
  ctx->Package.start();
  ctx->EncodeFlags = int32_t(flags);
  uint32_t output = 0;
  // When encryption is asked for without signing, the output flags may add a message signature; if
  // they cannot be read, the caller's flags stand.
  if ((flags & MHD_ENCRYPTED_DATA) && !(flags & MHD_SIGNED_DATA) &&
      read_output_flags(ctx, output) && (output & 0x800u))
    ctx->EncodeFlags |= MHD_SIGNED_DATA | MHD_NO_ATTACH_SIGN;  // sign encrypted messages
  ctx->HashStream.start();
  // Cleared last, so a failed start keeps the encoder refusing items.
  ctx->IsErrorEncode = 0;
  return 0;
}

ZV_EXPORT int MHA_encode_add(MHA_CTX *ctx, const MHA_OBJECT *object) {
  if (ctx == nullptr) return -1;
  StoresHeld held;
  if (ctx->IsErrorEncode) {
    push_step("ctx->IsErrorEncode", "MHA_encode_add");
    flush_log();
    return -1;
  }
  if (object == nullptr || !ctx->Package.open)
    return fail_encode(ctx, object == nullptr ? "object == NULL" : "MHA_encode_init",
                       "MHA_encode_add");
  // Bcc recipients are kept out of a shared package: each gets a copy of its own.
  if (object->Type == MHD_BCC && !(ctx->EncodeFlags & MHD_BCC_COPY)) return 0;
  return (ctx->EncodeFlags & MHD_READY_MIME) ? add_ready(ctx, object) : add_normal(ctx, object);
}

}  // extern "C"
