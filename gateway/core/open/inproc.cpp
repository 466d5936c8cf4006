// InProc: one opening of a stored message, on the IMAP read pass or the show-results pass.
#include <memory>
#include <new>

#include "core/open/open_internal.h"
#include "core/process_globals.h"
#include "core/reports/report_send.h"
#include "core/shared/func_trace.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

using namespace open_codes;

uint32_t open_push(uint32_t code, const char *step, const char *caller) {
  ZMSTACK_Write(ZMSTACK_LOG, kStepFailed, code, step, caller);
  return code;
}

namespace {

// The delivery report of the show-results pass: to the outer sender, else to the inner From.
// It does not change the opening's result.
void send_report(uint32_t result, openctx &ctx) {
  if (!ZV_FAILED(SendReport(result, &ctx, 1))) return;
  uint32_t rc = SendReport(result, &ctx, 0);
  if (ZV_FAILED(rc)) open_push(rc, "SendReport", "InProc");
}

}  // namespace

uint32_t open_message(std::string &text, std::string &decoded, imapmes *record, int32_t archive,
                      std::recursive_mutex *folder_lock) {
  uint32_t rc = 0;
  func_trace_ret trace("InProc", kTraceMessage, &rc);
  jlvl(kTraceMessage, "archive = %ld", long(archive));
  std::unique_ptr<openctx> ctx(new (std::nothrow) openctx);
  if (!ctx) return rc = open_push(kStepFailed, "malloc", "InProc");
  ctx->session = g_pSess;
  ctx->archive = archive;
  ctx->folder_lock = archive ? folder_lock : nullptr;
  rc = OnOpen(*ctx, text, decoded, record);
  if (archive && ctx->decode_attempted == 1) send_report(rc, *ctx);
  if (rc == kDeclinedReceipts || rc == kDeclinedResult) rc = 0;
  else if (ZV_FAILED(rc)) open_push(rc, "OnOpen", "InProc");
  return rc;
}

uint32_t InProc(std::string &text, std::string &decoded, imapmes *record, int32_t archive) {
  return open_message(text, decoded, record, archive, nullptr);
}
