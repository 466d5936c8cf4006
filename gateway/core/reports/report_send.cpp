// The delivery report (receipt) that answers a received message whose sender asked for one:
// built once, on the first show-results pass of the message in INBOX, protected as the
// received message was (a report about a failed check only when the settings ask for it),
// and queued in the outbound folder.
#include "core/reports/report_send.h"

#include <ctime>
#include <mutex>
#include <optional>

#include "core/mime/mfmessage.h"
#include "core/crypto/cryptoctx.h"
#include "core/open/openctx.h"
#include "core/reports/receipt_text.h"
#include "core/reports/report_find.h"
#include "core/session.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

constexpr uint32_t kDeclinedAtResult = 0xE0020014u;
constexpr uint32_t kProtectionBits = 0xF;

uint32_t pushed(uint32_t rc, const char *step) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, "SendReport");
  return rc;
}

// The condition that keeps a report from being made, or null when one is due.
const char *no_report_reason(openctx &ctx) {
  if (!path_has_component(ctx.record->fname(), "INBOX"))
    return "Send report only on messages in INBOX";
  if (ctx.report == 1) return "Do not send report on report";
  if (ctx.processed != 0) return "Report already sent";
  if (ctx.codec.NotifyFlags & 0x2) return "Config prohibits sending reports";
  if (!(ctx.codec.flags & 0x8)) return "No report required by sender";
  if (IsReportSent(&ctx) == 1) return "Report already sent from another workstation";
  return nullptr;
}

// Sender fields: the received message's recipient entry for the user (the last that
// matches), all empty when the user is no listed recipient.
void set_sender(const nfmessage &received, const std::string &user, nfmessage &report) {
  for (const nfrecipient &r : received.recips) {
    if (stricmp_strings(r.address, user) != 0) continue;
    report.sendername = r.name;
    report.senderaddr = r.address;
    report.senderaddrtype = r.addrtype;
    report.senderkind = r.kind;
  }
}

// Every text of the thread's user error stack, in stack order, without separators.
std::string user_error_texts() {
  int32_t count = 0;
  ErrorEntry *entries = nullptr;
  std::string out;
  if (ZMSTACK_Read(2, nullptr, nullptr, &count, &entries) != 0 || !entries) return out;
  for (int32_t i = 0; i < count; ++i)
    if (entries[i].text) out += entries[i].text;
  return out;
}

std::string report_text(CSession &session, openctx &ctx, bool failed, const std::string &user,
                        const std::string &hash) {
  using namespace receipt_text;
  std::string text = failed ? kNotOpened : kVerified;
  text += std::string(kSenderLabel) + user + "\r\n";
  const MHA_RESULT *result = ctx.codec.result;
  if (result && result->Report) text += result->Report;
  if (failed && !hash.empty()) text += std::string(kHashLabel) + hash + "\r\n";
  if (!result || failed) {
    ctx.codec.data.clear();
    session.ReportHeader(ctx.message, &ctx);  // a report goes out even without its header
    text += ctx.codec.data;
    text += user_error_texts();
  }
  return text;
}

}  // namespace

uint32_t SendReport(uint32_t result, openctx *ctx, int attempt) {
  uint32_t rc = 0;
  func_trace_ret trace("SendReport", 1, &rc);
  if (!ctx || !ctx->record || !ctx->session) return rc = pushed(0x80070057u, "openctx");
  if (const char *reason = no_report_reason(*ctx)) {
    jlvl(1, "%s", reason);
    return rc;
  }
  CSession &session = *ctx->session;
  encdecctx &codec = ctx->codec;
  const bool failed = ZV_FAILED(result) && result != kDeclinedAtResult;
  const std::string user = EmailFromPath(ctx->record->fname());
  const std::string hash = receipt_text::hex_hash(ctx->hash) ? std::string(ctx->hash) : "";

  nfmessage report;
  set_sender(ctx->message, user, report);
  report.subject = failed ? receipt_text::kSubjectFailed + ctx->message.subject
                          : receipt_text::kSubjectVerified + codec.subject;
  jlvl(1, "Subject: %s", report.subject.c_str());
  report.date = static_cast<int64_t>(std::time(nullptr));
  nfrecipient to;
  to.kind = 1;
  to.name = attempt ? ctx->sender_name : ctx->inner_name;
  to.address = attempt ? ctx->sender_address : ctx->inner_address;
  to.addrtype = attempt ? ctx->sender_type : ctx->inner_type;
  report.recips.push_back(to);

  std::unique_lock<std::mutex> crypto_lock;
  if (codec.crypto) crypto_lock = std::unique_lock<std::mutex>(codec.crypto->lock());
  nfatt att;
  if ((rc = att.allocSimple()) != 0) return rc = pushed(rc, "nfa.allocSimple");
  att.simple->filename = receipt_text::kAttachmentName;
  att.simple->mimetype = "application";
  att.simple->subtype = "octet-stream";
  att.simple->data = report_text(session, *ctx, failed, user, hash);
  report.add_att(att);

  bool protect = !failed;
  if (failed && (codec.NotifyFlags & 0x8)) {
    codec.flags = 2;
    protect = true;
  }
  mfmessage mfm;
  nfmessage protected_report;
  nfmessage *queued = &report;
  if (!protect) {
    report.notifhash = hash;
    if ((rc = mfm.nf2mf(report)) != 0) return rc = pushed(rc, "mfm.nf2mf");
  } else {
    if (!codec.crypto) return rc = pushed(0xE0640002u, "CryptoProcessReport");
    codec.flags &= kProtectionBits;
    if ((rc = session.CryptoProcessReport(codec, report, protected_report)) != 0)
      return rc = pushed(rc, "CryptoProcessReport");
    protected_report.notifhash = hash;
    if ((rc = mfm.nf2mf(protected_report)) != 0) return rc = pushed(rc, "mfm.nf2mf(nfm_crypt)");
    queued = &protected_report;
  }
  if (crypto_lock.owns_lock()) crypto_lock.unlock();
  const std::string &mime = mfm.text();
  if ((rc = session.SaveReport(*queued, mime.data(), static_cast<uint32_t>(mime.size()))) != 0)
    return rc = pushed(rc, "SaveReport");
  return rc;
}
