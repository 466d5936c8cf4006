// encdecctx: feeding a message (message mode) or a report's header text (text mode) to the
// S/MIME module part by part.
#include "core/crypto/encdecctx.h"

#include <strings.h>

#include <ctime>
#include <string>

#include "core/crypto/cryptoctx.h"
#include "core/shared/func_trace.h"
#include "core/text/date_text.h"
#include "jlog/jlog.h"
#include "zcom.h"

namespace {

constexpr uint32_t kCodecFailed = 0xE0030001u;
constexpr uint32_t kRecipientFailed = 0xE0030019u;
constexpr uint32_t kSignFlag = 2;
constexpr char kSignatureRecord[] = "TMRSIGN.TMS";

// Read afresh for each module call, so the crypto context must outlive this object; null when none
// was assigned.
MHA_CTX *handle(const encdecctx &codec) {
  return codec.crypto != nullptr ? codec.crypto->ctx : nullptr;
}

// The trace and step name of a member: "encdecctx::<name>", or "<name>(text)" in text mode.
std::string member_name(const char *name, bool text_mode) {
  return text_mode ? std::string(name) + "(text)" : std::string("encdecctx::") + name;
}

// The address type handed to the module lives in a writable buffer: the text builder
// upper-cases it in place.
struct address_type {
  char text[8] = "SMTP";
};

}  // namespace

encdecctx::~encdecctx() {
  if (result != nullptr) {
    // The record goes back through the handle it was made with, so crypto has to stay set and
    // alive until this object is gone; without a handle the pointer is just dropped.
    if (handle(*this) != nullptr) MHA_result_free(handle(*this), result);
    result = nullptr;
  }
}

// Passes one part to the encoder or the text builder; a module failure is pushed with the
// member's qualified name and turned into fail_code.
static uint32_t add_part(encdecctx &codec, MHA_OBJECT &part, bool text_mode,
                         const char *member, uint32_t fail_code) {
  // The part points into the caller's strings instead of owning copies, so those strings must stay
  // alive and unchanged during this call.
  const int rc = text_mode ? MHA_add_to_text(handle(codec), &part)
                           : MHA_encode_add(handle(codec), &part);
  if (rc == 0) return 0;
  // The module's own code is kept only on the error stack; the caller gets just fail_code.
  ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(rc),
                text_mode ? "MHA_add_to_text" : "MHA_encode_add",
                (std::string("encdecctx::") + member).c_str());
  return fail_code;
}

// Sends a record that is zero except for its Type: a marker has no content, only its place in the
// sequence of parts matters.
static uint32_t add_marker(encdecctx &codec, int kind, const char *member) {
  uint32_t rc = 0;
  func_trace_ret trace(member_name(member, false).c_str(), kTraceMessage, &rc);
  MHA_OBJECT part = {};
  part.Type = kind;
  rc = add_part(codec, part, false, member, kCodecFailed);
  return rc;
}

// Starts the module's text builder or its encoder. The Add calls and EncodeFinal that follow must
// be given the same text_mode, because that argument, not stored state, picks the module function
// each time.
uint32_t encdecctx::EncodeInit(bool text_mode) {
  uint32_t rc = 0;
  func_trace_ret trace(member_name("EncodeInit", text_mode).c_str(), kTraceMessage, &rc);
  int module_rc = 0;
  if (text_mode) {
    module_rc = MHA_init_text(handle(*this));
  } else {
    // The extra bits go into a copy, so flags keeps the caller's value, which AddAttachment reads
    // later for the signing bit. With flags 2, NotifyFlags 1, no compression bit and no Bcc
    // recipient, the encoder gets 2 | MHD_CONFIRM_DATA.
    uint32_t encode_flags = flags;
    if ((OutputMessageFlags & MHD_COMPRESSED_DATA) != 0) encode_flags |= MHD_COMPRESSED_DATA;
    if ((NotifyFlags & 0x1) != 0) encode_flags |= MHD_CONFIRM_DATA;
    if (!bcc_recipient.empty()) encode_flags |= MHD_BCC_COPY;
    module_rc = MHA_encode_init(handle(*this), encode_flags);
  }
  if (module_rc != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(module_rc),
                  text_mode ? "MHA_init_text" : "MHA_encode_init", "encdecctx::EncodeInit");
    rc = kCodecFailed;
  }
  return rc;
}

// The marker needs a started encoder, so a failed EncodeInit returns its code and no marker is
// sent.
uint32_t encdecctx::BeginMainMessage() {
  uint32_t rc = EncodeInit(false);
  if (rc == 0) rc = add_marker(*this, MHD_BEGIN_MAIN_MESSAGE, "BeginMainMessage");
  return rc;
}

// Also finishes the encoding: on success data and hash hold the package, and a further message
// needs a new BeginMainMessage. If the marker is refused, EncodeFinal is not called and data and
// hash keep their old values.
uint32_t encdecctx::EndMainMessage() {
  uint32_t rc = add_marker(*this, MHD_END_MAIN_MESSAGE, "EndMainMessage");
  if (rc != 0) return kCodecFailed;
  return EncodeFinal(false);
}

// Goes between BeginMainMessage and EndMainMessage: it adds a marker to the encoder already
// running, as EndAttachedMessage does, so neither starts or finishes an encoding.
uint32_t encdecctx::BeginAttachedMessage() {
  return add_marker(*this, MHD_BEGIN_ATTACH_MESSAGE, "BeginAttachedMessage");
}

uint32_t encdecctx::EndAttachedMessage() {
  return add_marker(*this, MHD_END_ATTACH_MESSAGE, "EndAttachedMessage");
}

// From, To, Cc and Bcc: one address group of the part record.
static uint32_t add_address(encdecctx &codec, int kind, const char *member, const char *label,
                            const std::string &name, const std::string &address,
                            bool text_mode) {
  uint32_t rc = 0;
  func_trace_ret trace(member_name(member, text_mode).c_str(), kTraceMessage, &rc);
  jlvl(kTraceMessage, "%s: %s", label, address.c_str());
  address_type type;
  MHA_OBJECT part = {};
  part.Type = kind;
  MHA_ADDRESS group = {type.text, const_cast<char *>(name.c_str()),
                       const_cast<char *>(address.c_str())};
  // The group filled must match part.Type; default stands for MHD_BCC, the only other kind the
  // callers pass.
  switch (kind) {
    case MHD_FROM: part.From = group; break;
    case MHD_TO: part.To = group; break;
    case MHD_CC: part.Cc = group; break;
    default: part.Bcc = group; break;
  }
  // A To, Cc or Bcc refused in message mode gives 0xE0030019, as a refused subject does in
  // AddSubject; From in either mode, and each address in text mode, gives 0xE0030001.
  const uint32_t fail = (kind != MHD_FROM && !text_mode) ? kRecipientFailed : kCodecFailed;
  rc = add_part(codec, part, text_mode, member, fail);
  return rc;
}

uint32_t encdecctx::AddFrom(const std::string &name, const std::string &address,
                            bool text_mode) {
  return add_address(*this, MHD_FROM, "AddFrom", "From", name, address, text_mode);
}

uint32_t encdecctx::AddTo(const std::string &name, const std::string &address, bool text_mode) {
  return add_address(*this, MHD_TO, "AddTo", "To", name, address, text_mode);
}

uint32_t encdecctx::AddCc(const std::string &name, const std::string &address, bool text_mode) {
  return add_address(*this, MHD_CC, "AddCc", "Cc", name, address, text_mode);
}

uint32_t encdecctx::AddBcc(const std::string &name, const std::string &address, bool text_mode) {
  return add_address(*this, MHD_BCC, "AddBcc", "Bcc", name, address, text_mode);
}

uint32_t encdecctx::AddSubject(const std::string &text, bool text_mode) {
  uint32_t rc = 0;
  func_trace_ret trace(member_name("AddSubject", text_mode).c_str(), kTraceMessage, &rc);
  jlvl(kTraceMessage, "Subject: %s", text.c_str());
  MHA_OBJECT part = {};
  part.Type = MHD_SUBJECT;
  part.Subject = const_cast<char *>(text.c_str());
  rc = add_part(*this, part, text_mode, "AddSubject", text_mode ? kCodecFailed : kRecipientFailed);
  return rc;
}

uint32_t encdecctx::AddDate(bool text_mode) {
  uint32_t rc = 0;
  func_trace_ret trace(member_name("AddDate", text_mode).c_str(), kTraceMessage, &rc);
  // The clock is read once, so the log line and the record show the same moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  jlvl(4, "Add datetime: %s", imap_date_string(now).c_str());
  MHA_OBJECT part = {};
  part.Type = MHD_DATE;
  UnixTimeToFileTime(now, &part.Date);
  rc = add_part(*this, part, text_mode, "AddDate", kCodecFailed);
  return rc;
}

uint32_t encdecctx::AddText(const std::string &text) {
  uint32_t rc = 0;
  func_trace_ret trace("encdecctx::AddText", kTraceMessage, &rc);
  MHA_OBJECT part = {};
  part.Type = MHD_BODY;
  part.Body = const_cast<char *>(text.c_str());
  part.LengthBody = static_cast<DWORD>(text.size());
  rc = add_part(*this, part, false, "AddText", kCodecFailed);
  return rc;
}

uint32_t encdecctx::AddHtml(const std::string &html) {
  uint32_t rc = 0;
  func_trace_ret trace("encdecctx::AddHtml", kTraceMessage, &rc);
  MHA_OBJECT part = {};
  part.Type = MHD_HTML;
  part.Html = reinterpret_cast<BYTE *>(const_cast<char *>(html.c_str()));
  part.LengthHtml = static_cast<DWORD>(html.size());
  rc = add_part(*this, part, false, "AddHtml", kCodecFailed);
  return rc;
}

// Skipping TMRSIGN.TMS returns 0, so the caller carries on as if it had been added. Letter case
// does not matter: with flags 1 "tmrsign.tms" is left out, with flags 3 (signing bit 2 set) it is
// added.
uint32_t encdecctx::AddAttachment(const std::string &file_name, const std::string &data,
                                  const std::string &content_id) {
  uint32_t rc = 0;
  func_trace_ret trace("encdecctx::AddAttachment", kTraceMessage, &rc);
  // Without signing the old attachment-signature record would be a stale, unverifiable file.
  if ((flags & kSignFlag) == 0 && ::strcasecmp(file_name.c_str(), kSignatureRecord) == 0)
    return rc;
  jlvl(kTraceMessage, "Object.NameAttachment: %s", file_name.c_str());
  MHA_OBJECT part = {};
  part.Type = MHD_ATTACHMENT;
  part.NameAttachment = const_cast<char *>(file_name.c_str());
  part.DataAttachment = reinterpret_cast<BYTE *>(const_cast<char *>(data.data()));
  part.LengthAttachment = static_cast<DWORD>(data.size());
  part.ContentIdAttachment = content_id.empty() ? nullptr : const_cast<char *>(content_id.c_str());
  rc = add_part(*this, part, false, "AddAttachment", kCodecFailed);
  return rc;
}

uint32_t encdecctx::EncodeFinal(bool text_mode) {
  uint32_t rc = 0;
  func_trace_ret trace("encdecctx::EncodeFinal", kTraceMessage, &rc);
  MHA_SMIME *record = nullptr;
  const int module_rc = text_mode ? MHA_final_text(handle(*this), &record)
                                  : MHA_encode_final(handle(*this), &record);
  if (module_rc != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(module_rc),
                  text_mode ? "MHA_final_text" : "MHA_encode_final", "encdecctx::EncodeFinal");
    rc = kCodecFailed;
  }
  // Tested apart from module_rc, so a record handed out together with an error is still copied and
  // freed.
  if (record != nullptr) {
    // A null Data is paired with length 0, whatever Length says, which leaves data empty.
    data.assign(reinterpret_cast<const char *>(record->Data), record->Data ? record->Length : 0);
    if (!text_mode) {
      // The module's length is capped at the array's size so the copy stays inside Hash: were the
      // array 32 bytes, 40 would become 32 and 20 would stay 20.
      const DWORD n = record->LengthHash <= sizeof record->Hash ? record->LengthHash
                                                                : sizeof record->Hash;
      hash.assign(reinterpret_cast<const char *>(record->Hash), n);
    }
    // Comes after the copies, which read the record's memory. A failed release makes the call
    // return an error although data is already filled.
    const int freed = MHA_smime_free(handle(*this), record);
    if (freed != 0) {
      ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(freed), "MHA_smime_free",
                    "encdecctx::EncodeFinal");
      rc = kCodecFailed;
    }
  }
  return rc;
}
