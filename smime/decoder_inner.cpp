/*
 * Parses the inner package, the text left once encryption, compression and signature are taken
 * off, into a flat chain of typed objects. read_inner_package walks the lines and gives each
 * Content-Type to content_part, whose handlers move the shared cursor past what they consume.
 * Begin and end objects mark nesting, and adding them to the chain is also what moves ObjectLevel,
 * which in turn selects the boundary to look for. Decoded parts are appended to SignedContent in
 * package order, so the order of reading decides the bytes hashed later. Top-level headers are
 * also copied into the result record.
 */
#include "decoder_inner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "decode_result.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "text_codings.h"

namespace smime {
namespace {

constexpr std::string_view kMessageText = "$Tamrel-Message$.txt";
constexpr size_t kMaxBoundary = 127;
// With three characters at offset 16, a usable boundary is at least 19 characters long.
constexpr size_t kLevelAt = 16;  // the three level characters of a boundary

// Copies by length and adds the NUL itself, so the source need not be terminated. Gives null when
// memory runs out; the caller owns the copy.
char *dup_text(std::string_view text) {
  auto *p = static_cast<char *>(std::malloc(text.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

int no_memory() {
  push_step("malloc", "add_object_to_chain");
  push_error(kStackBoth, kErrNoMemory);
  return -1;
}

// Zeroed memory leaves every unset pointer null, which matters where a partly filled object is
// given to MHA_object_free.
MHA_OBJECT *new_object(int32_t type) {
  auto *o = static_cast<MHA_OBJECT *>(std::calloc(1, sizeof(MHA_OBJECT)));
  if (o != nullptr) o->Type = type;
  return o;
}

// Appends the object (the chain owns it from here, also on failure) and keeps the level.
int add_object_to_chain(MHA_CTX *context, DecoderState &state, MHA_OBJECT *object) {
  // A null object stands for a failed allocation, so simple_object can pass on the result of
  // new_object untested.
  if (object == nullptr) return no_memory();
  ChainNode node;
  node.object = object;
  if (object->Type == MHD_ATTACHMENT) {
    node.attachment = 1;
    node.level = state.ObjectLevel;
  }
  try {
    state.Chain.push_back(node);
  } catch (...) {
    MHA_object_free(context, object);
    return no_memory();
  }
  // The level changes only after the object is stored. An attached message goes from level 0 to 1
  // at its begin object; its end object clears the boundary mark of level 1 first and then returns
  // to 0. Decrementing first would clear the mark of the enclosing level.
  switch (object->Type) {
    case MHD_BEGIN_MAIN_MESSAGE: state.ObjectLevel = 0; break;
    case MHD_END_MAIN_MESSAGE:
      state.IsBoundaryDecode[0] = 0;
      state.ObjectLevel = 0;
      break;
    case MHD_BEGIN_ATTACH_MESSAGE: ++state.ObjectLevel; break;
    case MHD_END_ATTACH_MESSAGE:
      state.IsBoundaryDecode[state.ObjectLevel] = 0;
      --state.ObjectLevel;
      break;
    default: break;
  }
  return 0;
}

int simple_object(MHA_CTX *context, DecoderState &state, int32_t type) {
  return add_object_to_chain(context, state, new_object(type));
}

// The boundary of a level: the template with the level written over its level characters.
bool boundary_of(const DecoderState &state, int level, std::string &out) {
  if (state.BoundaryDecode.size() < kLevelAt + 3 || level < 0 || level >= kLevels) return false;
  char digits[8];
  // Three upper-case hexadecimal digits: level 10 gives "00A", written over offsets 16 to 18 of
  // the template.
  std::snprintf(digits, sizeof digits, "%03X", unsigned(level));
  out = state.BoundaryDecode;
  out.replace(kLevelAt, 3, digits, 3);
  return true;
}

// Takes the cursor by value, so the caller's place does not move. A missing header leaves value at
// the caller's default, while text without digits sets it to 0 and gives false. Trailing
// characters are ignored: "12abc" reads as 12.
bool read_number(Cursor c, const char *name, long long &value) {
  std::string text;
  if (!get_varable_upto_empty(c, name, text)) return false;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return end != text.c_str();
}

// The first value wins: a field already filled is kept, so a repeated header does not replace it
// or leak the earlier copy.
int set_result_text(char *&field, std::string_view text) {
  if (field != nullptr) return 0;
  field = dup_text(text);
  return field != nullptr ? 0 : no_memory();
}

MHA_ADDRESS *address_of(MHA_OBJECT *o) {
  switch (o->Type) {
    case MHD_FROM: return &o->From;
    case MHD_TO: return &o->To;
    default: return &o->Cc;
  }
}

int address_object(MHA_CTX *context, DecoderState &state, int32_t type, const std::string &text,
                   const char *detail) {
  std::string t, name, address;
  if (fill_address_filds(text, t, name, address) != 0) {
    push_step(detail, "MHA_decode_init");
    return -1;
  }
  MHA_OBJECT *o = new_object(type);
  if (o == nullptr) return no_memory();
  MHA_ADDRESS *a = address_of(o);
  a->TypeAddress = dup_text(t);
  a->Name = dup_text(name);
  a->Address = dup_text(address);
  // The object is not in the chain yet, so it has to be released here along with the strings that
  // were copied.
  if (a->TypeAddress == nullptr || a->Name == nullptr || a->Address == nullptr) {
    MHA_object_free(context, o);
    return no_memory();
  }
  // Only the first From of the top-level message sets the sender; those of attached messages do
  // not. SMTP gives type 1, EX 0 and NOTES 2. Any other type leaves SenderAddress empty and
  // SenderType unchanged.
  if (type == MHD_FROM && state.ObjectLevel == 0 && !state.SenderSeen) {
    state.SenderSeen = true;
    std::string upper = t;
    state.SenderAddress.clear();
    if (strcasecmp(t.c_str(), "SMTP") == 0 || strcasecmp(t.c_str(), "EX") == 0 ||
        strcasecmp(t.c_str(), "NOTES") == 0) {
      state.SenderType = strcasecmp(t.c_str(), "SMTP") == 0 ? 1
                         : strcasecmp(t.c_str(), "EX") == 0 ? 0 : 2;
      state.SenderAddress = address;
    }
  }
  return add_object_to_chain(context, state, o);
}

// To or Cc with its continuation lines (each beginning with ','). line is left holding the
// first line after the list (empty at the end of the text).
int address_list(MHA_CTX *context, DecoderState &state, int32_t type, const std::string &value,
                 Cursor &text, std::string &line, bool &pending) {
  const char *detail = type == MHD_TO ? "fill_address_filds(To)" : "fill_address_filds(Cc)";
  const char *detail2 = type == MHD_TO ? "fill_address_filds(To_2)" : "fill_address_filds(Cc_2)";
  if (address_object(context, state, type, value, detail) != 0) return -1;
  std::string joined = value + ">";
  // pending tells read_message_text that line already holds an unread header. Without it the line
  // that ended the list would be skipped. It stays false when the text runs out.
  pending = false;
  while (get_next_string(line, text)) {
    if (line.empty() || line[0] != ',') {
      pending = true;
      break;
    }
    std::string item = line;
    alltrim_header(item);
    if (address_object(context, state, type, item, detail2) != 0) return -1;
    joined += ", " + item + ">";
  }
  // Only top-level recipients go into the result record; those of attached messages exist only as
  // chain objects.
  if (state.ObjectLevel == 0) {
    MHA_RESULT *r = held_result(context);
    if (r != nullptr && set_result_text(type == MHD_TO ? r->To : r->Cc, joined) != 0) return -1;
  }
  return 0;
}

// The number after the colon counts the base64 characters that follow this line, not the decoded
// bytes. A missing or zero count is an error.
int html_object(MHA_CTX *context, DecoderState &state, const std::string &line, Cursor &text) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) {
    push_step("lafter", "MHA_decode_init");
    return -1;
  }
  std::string number = line.substr(colon + 1);
  alltrim(number);
  if (number.empty()) {
    push_step("empty(alltrim())", "MHA_decode_init");
    return -1;
  }
  uint32_t n = my_strtoul(number.c_str());
  if (n == 0) {
    push_step("my_strtoul", "MHA_decode_init");
    return -1;
  }
  // Has to come before the view below is formed, which would otherwise reach past the end of the
  // text.
  if (n > text.n) {
    push_step("(lu>AdrInfoSmime.Length)", "MHA_decode_init");
    return -1;
  }
  std::vector<uint8_t> html = base64_decode(std::string_view(
      reinterpret_cast<const char *>(text.p), n));
  text.skip(n);
  MHA_OBJECT *o = new_object(MHD_HTML);
  if (o == nullptr) return no_memory();
  // The extra byte holds a NUL that LengthHtml does not count, and keeps the allocation nonzero
  // when the decoded html is empty.
  o->Html = static_cast<BYTE *>(std::malloc(html.size() + 1));
  if (o->Html == nullptr) {
    MHA_object_free(context, o);
    return no_memory();
  }
  if (!html.empty()) std::memcpy(o->Html, html.data(), html.size());
  o->Html[html.size()] = 0;
  o->LengthHtml = DWORD(html.size());
  return add_object_to_chain(context, state, o);
}

// The message text "$Tamrel-Message$.txt": headers, html and body of one level.
int read_message_text(MHA_CTX *context, DecoderState &state, Cursor text) {
  // Stays null inside an attached message, so its headers do not reach the result record.
  MHA_RESULT *r = state.ObjectLevel == 0 ? held_result(context) : nullptr;
  std::string raw, value;
  bool pending = false;
  while (pending || get_next_string(raw, text)) {
    pending = false;
    // The trimmed copy is for matching; raw stays separate because address_list returns its unread
    // line in it.
    std::string line = raw;
    alltrim(line);
    if (line.empty()) continue;
    // Everything after this line is the body, taken as it stands, so reading ends here. A text
    // without this line adds no body object and still succeeds.
    if (my_strcmp(line, "Body:") == 0) {
      MHA_OBJECT *o = new_object(MHD_BODY);
      if (o == nullptr || (o->Body = dup_text(text.view())) == nullptr) {
        MHA_object_free(context, o);
        return no_memory();
      }
      o->LengthBody = DWORD(text.n);
      return add_object_to_chain(context, state, o);
    }
    if (my_strcmp(line, "Mime-Body-Html-Base64:") == 0) {
      if (html_object(context, state, line, text) != 0) return -1;
    } else if (my_strcmp(line, "Subject:") == 0) {
      std::string subject = line.substr(8);
      alltrim(subject);
      MHA_OBJECT *o = new_object(MHD_SUBJECT);
      if (o == nullptr || (o->Subject = dup_text(subject)) == nullptr) {
        MHA_object_free(context, o);
        return no_memory();
      }
      if (add_object_to_chain(context, state, o) != 0) return -1;
      if (r != nullptr && set_result_text(r->Subject, subject) != 0) return -1;
    } else if (get_second_part(line, "Date:", value)) {
      MHA_OBJECT *o = new_object(MHD_DATE);
      if (o == nullptr) return no_memory();
      if (!convert_file_time(value, o->Date)) {
        std::free(o);
        push_error(kStackBoth, kErrDate);
        return -1;
      }
      if (add_object_to_chain(context, state, o) != 0) return -1;
      if (r != nullptr && set_result_text(r->Date, value) != 0) return -1;
    } else if (get_second_part(line, "From:", value)) {
      if (address_object(context, state, MHD_FROM, value, "fill_address_filds(From)") != 0)
        return -1;
      if (r != nullptr && set_result_text(r->From, value + ">") != 0) return -1;
    } else if (get_second_part(line, "To:", value) || get_second_part(line, "Cc:", value)) {
      // Either test above may have filled value, so the line is compared again to tell To from Cc.
      int32_t type = my_strcmp(line, "To:") == 0 ? MHD_TO : MHD_CC;
      if (address_list(context, state, type, value, text, raw, pending) != 0) return -1;
    }
  }
  return 0;
}

// One application/octet-stream part; cursor stands after its Content-Type line.
int attachment_part(MHA_CTX *context, DecoderState &state, Cursor &cursor) {
  std::string value;
  char code = 'N';
  if (get_varable_upto_empty(cursor, "Content-Transfer-Encoding", value))
    code = transfer_encoding_code(value);
  if (code == 'N')
    return format_error("get_varable_upto_empty(Content-Transfer-Encoding)",
                        "Content-Transfer-Encoding");
  long long position = -1, method = 1, expected = 0;
  read_number(cursor, "X-Rendering-Position", position);
  read_number(cursor, "X-Method", method);
  // The upper limit, 4294967295, is the largest length that the object's DWORD field can hold.
  if (!read_number(cursor, "X-Attachment-Length", expected) || expected < 0 ||
      expected > 0xFFFFFFFFLL)
    return format_error("get_varable_upto_empty(X-Attachment-Length)", "X-Attachment-Length");
  if (!get_varable_upto_empty(cursor, "X-Attachment-Name", value))
    return format_error("get_varable_upto_empty(X-Attachment-Name)", "X-Attachment-Name");
  std::string name = hex_decode_name(value);
  std::string content_id;
  if (get_varable_upto_empty(cursor, "X-Attachment-Content-Id", value))
    content_id = hex_decode_name(value);
  if (!skip_to_empty_line(cursor)) return format_error("empty(alltrim(str))", "empty string");
  std::string boundary;
  size_t part_n = 0, after = 0;
  if (!boundary_of(state, state.ObjectLevel, boundary) ||
      !find_part_end(cursor, boundary, &part_n, &after))
    return format_error("ismask_buf(BoundaryDecode)", "BoundaryDecode");
  SecureBuffer data;
  if (!decode_transfer(code, cursor.p, part_n, data)) return no_memory();
  if (!length_fits(data.size(), size_t(expected))) {
    push_error(kStackBoth, 0xE0030018u, int(expected), int(data.size()));
    return -1;
  }
  // The declared length counts from here on; decoded bytes beyond it enter neither the signed
  // content nor the object.
  size_t n = size_t(expected);
  // Appended before the name is looked at, so the message text is hashed along with the ordinary
  // attachments.
  if (!state.SignedContent.append(data.data(), n)) return no_memory();
  cursor.skip(after);
  skip_boundary_tail(cursor);
  // The message text is parsed into objects of its own instead of becoming an attachment. The view
  // into data is enough, since the texts kept from it are copied.
  if (name == kMessageText) {
    Cursor text{data.data(), n};
    return read_message_text(context, state, text);
  }
  MHA_OBJECT *o = new_object(MHD_ATTACHMENT);
  if (o == nullptr) return no_memory();
  o->NameAttachment = dup_text(name);
  o->ContentIdAttachment = content_id.empty() ? nullptr : dup_text(content_id);
  // The decoded bytes themselves become the object's data: no third copy of a large part
  // beside the signed content.
  data.shrink(n);
  // Ownership of the buffer passes to the object, so the error path below releases it through
  // MHA_object_free.
  o->DataAttachment = data.release();
  if (o->NameAttachment == nullptr || o->DataAttachment == nullptr ||
      (!content_id.empty() && o->ContentIdAttachment == nullptr)) {
    MHA_object_free(context, o);
    return no_memory();
  }
  o->LengthAttachment = DWORD(n);
  o->PositionAttachment = int32_t(position);
  o->MethodAttachment = int32_t(method);
  return add_object_to_chain(context, state, o);
}

// The empty text/plain part that closes a level.
int closing_part(MHA_CTX *context, DecoderState &state, Cursor &cursor) {
  if (!skip_to_empty_line(cursor)) return format_error("empty(alltrim(str))", "empty string");
  if (state.ObjectLevel <= 0 && !state.IsBoundaryDecode[0])
    return format_error("(ctx->ObjectLevel > 0) || ctx->IsBoundaryDecode[0]", "BoundaryDecode_3");
  int level = state.ObjectLevel;
  // If the attached message opened no multipart of its own, its closing part ends at the enclosing
  // level's boundary. At level 1 with no mark for 1, the boundary of level 0 is used.
  if (level > 0 && !state.IsBoundaryDecode[level]) level = state.ObjectLevel - 1;
  std::string boundary;
  size_t part_n = 0, after = 0;
  if (!boundary_of(state, level, boundary) || !find_part_end(cursor, boundary, &part_n, &after))
    return format_error("ismask_buf(BoundaryDecode)", "BoundaryDecode_2");
  cursor.skip(after);
  skip_boundary_tail(cursor);
  // At level 0 no object is added, because read_inner_package appends the end of the main message
  // itself.
  if (state.ObjectLevel != 0) return simple_object(context, state, MHD_END_ATTACH_MESSAGE);
  return 0;
}

// A value of name on one of the following lines.
bool find_line_value(Cursor &cursor, std::string_view name, std::string &value) {
  std::string line;
  while (get_next_string(line, cursor))
    if (get_second_part(line, name, value)) return true;
  return false;
}

int attached_message(MHA_CTX *context, DecoderState &state, Cursor &cursor) {
  std::string position, method;
  if (!find_line_value(cursor, "X-Rendering-Position", position))
    return format_error("get_second_part(X-Rendering-Position)", "X-Rendering-Position");
  if (!find_line_value(cursor, "X-Method", method))
    return format_error("get_second_part(X-Method)", "X-Method");
  // Tested before the begin object raises the level, because boundary_of refuses levels from
  // kLevels upward.
  if (state.ObjectLevel + 1 >= kLevels) return format_error("ObjectLevel", "message/rfc822");
  MHA_OBJECT *o = new_object(MHD_BEGIN_ATTACH_MESSAGE);
  if (o == nullptr) return no_memory();
  o->PositionMessage = int32_t(std::strtol(position.c_str(), nullptr, 10));
  return add_object_to_chain(context, state, o);
}

int content_part(MHA_CTX *context, DecoderState &state, const std::string &type,
                 Cursor &cursor) {
  if (my_strcmp(type, "multipart/mixed") == 0) {
    std::string boundary;
    if (!find_line_value(cursor, "boundary", boundary))
      return format_error("get_second_part(boundary)", "boundary");
    if (boundary.size() > kMaxBoundary || boundary.size() < kLevelAt + 3)
      return format_error("get_second_part(boundary)", "boundary");
    // One template serves all levels, so a nested multipart replaces it. This relies on the
    // boundaries of a package differing only in their three level characters.
    state.BoundaryDecode = boundary;
    state.IsBoundaryDecode[state.ObjectLevel] = 1;
    return 0;
  }
  if (my_strcmp(type, "application/octet-stream") == 0)
    return attachment_part(context, state, cursor);
  if (my_strcmp(type, "text/plain") == 0) return closing_part(context, state, cursor);
  if (my_strcmp(type, "message/rfc822") == 0) return attached_message(context, state, cursor);
  // Other content types are not an error: the caller simply goes on with the next line.
  return 0;
}

}  // namespace

int format_error(const char *detail, const char *item, const char *function) {
  push_step(detail, function);
  push_error(kStackBoth, kErrFormat, item);
  return kFormatResult;
}

// Splits "Desk<EX:abc>" into name Desk, type EX and address abc. Without a colon the type is SMTP,
// and the first colon is the one that splits. The closing '>' may be missing, but text without '<'
// is an error and leaves the outputs untouched.
int fill_address_filds(const std::string &text, std::string &type, std::string &name,
                       std::string &address) {
  size_t lt = text.find('<');
  if (lt == std::string::npos) {
    push_step("!lunder(<)", "fill_address_filds");
    push_error(kStackBoth, 0xE0030021u, text.c_str());
    return kFormatResult;
  }
  name = text.substr(0, lt);
  alltrim(name);
  std::string rest = text.substr(lt + 1);
  if (!rest.empty() && rest.back() == '>') rest.pop_back();
  size_t colon = rest.find(':');
  if (colon == std::string::npos) {
    type = "SMTP";
    address = rest;
  } else {
    type = rest.substr(0, colon);
    address = rest.substr(colon + 1);
  }
  return 0;
}

// The cursor is a copy, so the caller's place stays put. An error returns at once and leaves the
// objects read so far in the chain, without the end object.
int read_inner_package(MHA_CTX *context, DecoderState &state, Cursor cursor, int *flags) {
  state.BoundaryDecode.clear();
  state.IsBoundaryDecode.fill(0);
  if (simple_object(context, state, MHD_BEGIN_MAIN_MESSAGE) != 0) return -1;
  std::string line, value;
  while (get_next_string(line, cursor)) {
    alltrim(line);
    if (line.empty()) continue;
    if (get_second_part(line, "X-Confirmation:", value)) {
      // Only the value "1" sets the flag and any other clears it, so the last such line decides.
      if (value == "1") context->InSmimeFlag |= MHD_CONFIRM_DATA;
      else context->InSmimeFlag &= ~MHD_CONFIRM_DATA;
      if (flags != nullptr) *flags = context->InSmimeFlag;
      continue;
    }
    if (!get_second_part(line, "Content-Type:", value)) continue;
    int rc = content_part(context, state, value, cursor);
    if (rc != 0) return rc;
  }
  return simple_object(context, state, MHD_END_MAIN_MESSAGE);
}

}  // namespace smime
