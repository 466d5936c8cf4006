// The header text of a report about a failed check, and the protected form of a report.
#include "core/crypto/encdecctx.h"
#include "core/mime/nfmessage.h"
#include "core/open/openctx.h"
#include "core/session.h"
#include "core/shared/func_trace.h"
#include "zcom_base.h"

namespace {

// Makes two parts of a delivery report with the message's codec: ReportHeader writes the received
// message's addresses, subject and date as text, and CryptoProcessReport wraps a finished report
// in a container attachment. Both leave their output in codec.data, so the header text must be
// taken out before the report is protected.
constexpr uint32_t kTextModeFailed = 0xE0030001u;
constexpr uint32_t kOldContainerFlag = 0x8000;

}  // namespace

uint32_t CSession::ReportHeader(nfmessage &received, openctx *ctx) {
  uint32_t rc = 0;
  func_trace_ret trace("ReportHeader", 1, &rc);
  if (!ctx) return rc = 0x80070057u;
  encdecctx &codec = ctx->codec;
  if ((rc = codec.EncodeInit(true)) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "EncodeInit(text)", "ReportHeader");
    // The caller gets one code for a text-mode failure; the codec's own code stays on stack 1.
    return rc = kTextModeFailed;
  }
  for (const nfrecipient &r : received.recips) {
    switch (r.kind) {
      case 1: rc = codec.AddTo(r.name, r.address, true); break;
      case 2: rc = codec.AddCc(r.name, r.address, true); break;
      case 3: rc = codec.AddBcc(r.name, r.address, true); break;
      // A recipient of another kind ends the header before sender, subject and date are added.
      // SendReport ignores the result and uses whatever text codec.data holds.
      default: return rc = 0xFFFFFFFFu;
    }
    if (rc != 0) return rc;
  }
  if ((rc = codec.AddFrom(received.sendername, received.senderaddr, true)) != 0) return rc;
  if ((rc = codec.AddSubject(received.subject, true)) != 0) return rc;
  if ((rc = codec.AddDate(true)) != 0) return rc;
  if ((rc = codec.EncodeFinal(true)) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "EncodeFinal(text)", "ReportHeader");
    return rc = kTextModeFailed;
  }
  return rc;
}

uint32_t CSession::CryptoProcessReport(encdecctx &codec, nfmessage &report,
                                       nfmessage &protected_report) {
  uint32_t rc = 0;
  func_trace_ret trace("CSession::CryptoProcessReport", 1, &rc);
  if ((rc = NFMEncodeMes(codec, report, 0)) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "NFMEncodeMes", "CSession::CryptoProcessReport");
    return rc;
  }
  protected_report.copy_header(report);
  protected_report.recips = report.recips;
  nfatt container;
  if ((rc = container.allocSimple()) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "nfatt.allocSimple", "CSession::CryptoProcessReport");
    return rc;
  }
  // The receiving side opens only attachments with one of these two names, so a changed name would
  // leave the report unopened.
  container.simple->filename =
      (codec.OutputMessageFlags & kOldContainerFlag) ? "tmr$vlzh.zdt" : "smime.p7m";
  container.simple->mimetype = "application";
  container.simple->subtype = "octet-stream";
  container.simple->data = codec.data;
  protected_report.add_att(container);
  return rc;
}
