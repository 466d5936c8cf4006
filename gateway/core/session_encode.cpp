// Encoding of an outgoing message (members of the session base): the send options, then the
// whole message fed part by part to the S/MIME module under the sender's crypto context.
#include <mutex>
#include <optional>
#include <string>

#include "core/cfg_params.h"
#include "core/crypto/cryptoctx.h"
#include "core/crypto/encdecctx.h"
#include "core/crypto/send_options.h"
#include "core/mime/nfmessage.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "jlog/jlog.h"
#include "zcom.h"

namespace {

// Bits of the OutputMessageFlags setting. They are not the MHD_ protection bits, so
// ChooseProtection translates them one by one. A setting of 0x29 is 0x20 + 0x8 + 0x1: start from
// both encryption and signature, then ask the user.
constexpr uint32_t kOutEncrypt = 0x1;
constexpr uint32_t kOutSign = 0x8;
constexpr uint32_t kOutAsk = 0x20;
constexpr uint32_t kOutOldContainerName = 0x8000;
constexpr uint32_t kUserCancelled = 0xE0020013u;
constexpr char kContainerName[] = "smime.p7m";
constexpr char kOldContainerName[] = "tmr$vlzh.zdt";
// "Cryptographic context is not found for "
constexpr char kNoContext[] = "Cryptographic context is not found for ";

void push_step(uint32_t code, const char *step, const char *function) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, code, step, function);
}

// The main settings file: the caller's copy when given, else read into own. Null when it
// cannot be read (pushed, rc set).
const conf_file *settings_of(const CfgParams *cfg, const conf_file *given,
                             std::optional<conf_file> &own, uint32_t &rc) {
  // The result points either at the caller's copy or into own, so own has to live as long as the
  // returned pointer is used.
  if (given == nullptr) own.emplace((cfg != nullptr && cfg->confpath != nullptr) ? cfg->confpath : "");
  const conf_file *cf = given != nullptr ? given : &*own;
  // status holds a 32-bit code as a signed number, so a code with the top bit set, such as
  // 0x80070057, shows up here as negative.
  if (cf->status >= 0) return cf;
  rc = static_cast<uint32_t>(cf->status);
  push_step(rc, "conf_file C-tor", "CreateEncoded");
  return nullptr;
}

}  // namespace

// Neither call is given settings, so each reads the file for itself. A cancelled question or
// unreadable settings end the send before in or out is touched.
uint32_t CSession::CreateEncoded(const std::string &sender, nfmessage &in, nfmessage &out) {
  int encode_flags = 0;
  const uint32_t rc = ChooseProtection(encode_flags);
  if (rc != 0) return rc;
  return EncodeWith(sender, in, out, encode_flags);
}

// Turns the stored send settings, and the user's answer when asking is switched on, into MHD_ bits
// for EncodeWith. encode_flags is cleared first, so every failing return leaves it at 0.
uint32_t CSession::ChooseProtection(int &encode_flags, const conf_file *settings) {
  uint32_t rc = 0;
  func_trace_ret_line trace("ChooseProtection", kTraceMessage, &rc);
  trace.set_line(__LINE__);
  encode_flags = 0;
  std::optional<conf_file> own;
  const conf_file *cf = settings_of(cfg, settings, own, rc);
  if (cf == nullptr) return rc;
  uint32_t output = 0;
  rc = cf->GetULONG("TmrSmime", "OutputMessageFlags", &output);
  if (ZV_FAILED(rc)) {
    trace.set_line(__LINE__);
    push_step(rc, "cf.GetULONG", "CreateEncoded");
    return rc;
  }
  // A code that is not a failure may still be non-zero, and CreateEncoded stops on any non-zero
  // result, so it is dropped here.
  rc = 0;
  int choice = 0;
  if ((output & kOutEncrypt) != 0) choice |= MHD_ENCRYPTED_DATA;
  if ((output & kOutSign) != 0) choice |= MHD_SIGNED_DATA;
  // The question comes before any lock is taken here; callers hold no folder lock either.
  if ((output & kOutAsk) != 0 && AskSendOptions(output, choice) != 0) {
    trace.set_line(__LINE__);
    // The code goes through rc because the trace object was given a pointer to rc, not the
    // returned value.
    return rc = kUserCancelled;
  }
  // Only the two protection bits may leave this method, whatever else choice holds by now. With
  // OutputMessageFlags 0x9 nothing is asked and both bits are set.
  encode_flags = choice & (MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA);
  trace.set_line(__LINE__);
  return rc;
}

// Runs the message through NFMEncodeMes and wraps the result as the single attachment it adds to
// out. in is changed on the way: its subject can lose the configured prefix.
uint32_t CSession::EncodeWith(const std::string &sender, nfmessage &in, nfmessage &out,
                              int encode_flags, const std::string &bcc_recipient,
                              const conf_file *settings) {
  uint32_t rc = 0;
  func_trace_ret_line trace("CreateEncoded", kTraceMessage, &rc);
  trace.set_line(__LINE__);
  encdecctx codec;
  codec.flags = static_cast<uint32_t>(encode_flags) & (MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA);
  // With no protection asked for this is a success with out left as it was, so a return of 0 alone
  // does not mean that a container was made.
  if (codec.flags == 0) return rc;
  std::optional<conf_file> own;
  const conf_file *cf = settings_of(cfg, settings, own, rc);
  if (cf == nullptr) return rc;
  rc = cf->GetULONG("TmrSmime", "OutputMessageFlags", &codec.OutputMessageFlags);
  // NotifyFlags is read only after the first read succeeded, so rc still holds the first failure
  // and one check covers both reads.
  if (ZV_SUCCEEDED(rc)) rc = cf->GetULONG("TmrSmime", "NotifyFlags", &codec.NotifyFlags);
  if (ZV_FAILED(rc)) {
    trace.set_line(__LINE__);
    push_step(rc, "cf.GetULONG", "CreateEncoded");
    return rc;
  }
  rc = 0;
  codec.bcc_recipient = bcc_recipient;

  cryptoctx *crypto = FindCryptoContext(sender);
  if (crypto == nullptr) {
    trace.set_line(__LINE__);
    push_step(ZE_STEP_FAILED, "FindCryptoContext", "CreateEncoded");
    ZMSTACK_Write(1, ZE_FREE_TEXT, (kNoContext + sender).c_str());
    rc = ZE_STEP_FAILED;
    return rc;
  }
  {
    // Threads encoding for the same user at once each get a module context of their own.
    cryptoctx::Lease lease = crypto->lease_for_encoding();
    // The leased context is valid only inside this block. The encoded bytes stay in codec.data,
    // which is read after the lease has ended.
    codec.crypto = lease.ctx;
    rc = NFMEncodeMes(codec, in, 0);
    codec.crypto = nullptr;  // codec keeps no handle past the lease
  }
  if (rc != 0) {
    trace.set_line(__LINE__);
    push_step(rc, "NFMEncodeMes", "CreateEncoded");
    return rc;
  }

  // This comes after encoding, so a prefix that NFMEncodeMes cut from in.subject is already gone
  // when the header is copied.
  out.copy_header(in);
  out.recips = in.recips;
  out.atts.emplace_back();
  nfatt &container = out.atts.back();
  rc = container.allocSimple();
  if (rc != 0) {
    trace.set_line(__LINE__);
    // Takes the empty element off again, so out never keeps an attachment without content.
    out.atts.pop_back();
    push_step(rc, "nfatt.allocSimple", "CreateEncoded");
    return rc;
  }
  container.simple->mimetype = "application";
  container.simple->subtype = "octet-stream";
  container.simple->filename =
      (codec.OutputMessageFlags & kOutOldContainerName) != 0 ? kOldContainerName : kContainerName;
  // Hands the encoded bytes over without copying them; codec.data must not be read after this.
  container.simple->data = std::move(codec.data);
  trace.set_line(__LINE__);
  return rc;
}

// Feeds one message to the codec in a fixed order: begin, sender, recipients, subject, date, text,
// HTML, attachments, end. An attached message is fed by a recursive call between the HTML and the
// end of its parent, all into the same codec. The first non-zero code stops everything, leaving
// the open levels without their end call.
uint32_t CSession::NFMEncodeMes(encdecctx &codec, nfmessage &message, int attached) {
  uint32_t rc = 0;
  func_trace_ret_line trace("NFMEncodeMes", kTraceMessage, &rc);
  // Stores the code in rc, where the trace object looks, and tells whether to stop. Any non-zero
  // code counts, not just those ZV_FAILED would catch.
  auto failed = [&](uint32_t code, uint32_t line) {
    rc = code;
    trace.set_line(line);
    return rc != 0;
  };

  if (attached != 0) {
    if (failed(codec.BeginAttachedMessage(), __LINE__)) return rc;
  } else {
    if (failed(codec.BeginMainMessage(), __LINE__)) return rc;
    const std::string &prefix = cfg != nullptr ? cfg->subject_prefix : std::string();
    if (!prefix.empty()) {
      // Removes the first occurrence wherever it stands, not only at the start: with the prefix
      // "[P] ", "Re: [P] Plan" becomes "Re: Plan". The caller's message is changed, and only at
      // the main level.
      const size_t at = message.subject.find(prefix);
      if (at != std::string::npos) message.subject.erase(at, prefix.size());
    }
    codec.subject = message.subject;
  }
  if (failed(codec.AddFrom(message.sendername, message.senderaddr, false), __LINE__)) return rc;
  for (const nfrecipient &r : message.recips) {
    switch (r.kind) {
      case 1:
        if (failed(codec.AddTo(r.name, r.address, false), __LINE__)) return rc;
        break;
      case 2:
        if (failed(codec.AddCc(r.name, r.address, false), __LINE__)) return rc;
        break;
      case 3:
        // A Bcc recipient's own copy names that recipient alone (added below).
        if (!codec.bcc_recipient.empty()) break;
        if (failed(codec.AddBcc(r.name, r.address, false), __LINE__)) return rc;
        break;
      default:
        // An unknown recipient kind fails the whole message rather than silently leaving somebody
        // out.
        failed(0xFFFFFFFFu, __LINE__);
        return rc;
    }
  }
  // Attached messages share the codec, so their Bcc entries are skipped too when bcc_recipient is
  // set, but the single address is added to the main message alone.
  if (attached == 0 && !codec.bcc_recipient.empty() &&
      failed(codec.AddBcc("", codec.bcc_recipient, false), __LINE__))
    return rc;
  if (failed(codec.AddSubject(message.subject, false), __LINE__)) return rc;
  if (failed(codec.AddDate(false), __LINE__)) return rc;
  if (failed(codec.AddText(message.textbody), __LINE__)) return rc;
  if (failed(codec.AddHtml(message.htmlbody), __LINE__)) return rc;
  for (nfatt &att : message.atts) {
    if (att.embedded != nullptr) {
      if (failed(NFMEncodeMes(codec, *att.embedded, 1), __LINE__)) return rc;
    } else if (att.simple != nullptr) {
      if (failed(codec.AddAttachment(att.simple->filename, att.simple->data,
                                     att.simple->contentid),
                 __LINE__))
        return rc;
    } else {
      // An element holding neither an embedded message nor a file is an error, so no attachment is
      // lost unnoticed.
      failed(0xFFFFFFFFu, __LINE__);
      return rc;
    }
  }
  if (attached != 0)
    failed(codec.EndAttachedMessage(), __LINE__);
  else
    failed(codec.EndMainMessage(), __LINE__);
  return rc;
}
