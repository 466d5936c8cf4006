// OnOpen: parse the stored message, recognise an arriving receipt, have the session decode a
// protected message, write the stored message back where the decode or the settings ask for
// it, and hand the cleartext to the caller.
#include <cstring>

#include "core/mime/mfmessage.h"
#include "core/mime/whole_message.h"
#include "core/open/open_dialogs.h"
#include "core/open/open_internal.h"
#include "core/open/open_receipts.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "zcom_sock.h"

using namespace open_codes;

namespace {

const char kOnOpen[] = "OnOpen";
// Тамрел-Результат проверки.txt
const char kReceiptNameRu[] =
    "\xD2\xE0\xEC\xF0\xE5\xEB-\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 "
    "\xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8.txt";

bool is_receipt_name(const std::string &name) {
  return name == "TMRNOTIF.TXT" || name == kReceiptNameRu;
}

}  // namespace

uint32_t OnOpen(openctx &ctx, std::string &text, std::string &decoded, imapmes *record) {
  uint32_t rc = 0;
  func_trace_ret trace(kOnOpen, kTraceMessage, &rc);
  decoded.clear();
  if (!ctx.session) {
    ZSOCK_SetStop();
    jlvl(1, "%s: g_pSess = NULL, Stop the program.", kOnOpen);
    return rc = 0xFFFFFFFFu;
  }
  ctx.record = record;
  {
    mfmessage mfm(text);
    if ((rc = mfm.mf2nf(ctx.message))) return rc = open_push(rc, "mfm.mf2nf", kOnOpen);
  }
  if (ctx.message.atts.size() != 1) return rc = 0;
  const nfatt &att = ctx.message.atts.front();
  if (!att.simple) return rc = 0;

  if (record && ctx.archive && path_has_component(record->fname(), "INBOX") &&
      is_receipt_name(att.simple->filename)) {
    // A receipt answering a message this user sent: filed in Sent by the receipt logic.
    ctx.receipts.push_back(att.simple->data);
    open_ui::folder_unlocked unlocked(ctx);
    file_receipts(*ctx.session, ctx);
  }
  if (ctx.message_gone) return rc = 0;

  ctx.sender_name = ctx.message.sendername;
  ctx.sender_address = ctx.message.senderaddr;
  ctx.sender_type = ctx.message.senderaddrtype;

  const std::string email = EmailFromPath(record ? record->fname() : std::string());
  nfmessage out;
  int rewrite_input = 0;
  rc = ctx.session->CreateDecoded(email, ctx.message, out, &ctx, rewrite_input);
  if (rc == kNotProcessed) return rc = 0;
  if (ZV_FAILED(rc)) return rc = open_push(rc, "g_pSess->CreateDecoded", kOnOpen);

  const bool can_write = ctx.archive && record && !record->pathname().empty();
  if (can_write && rewrite_input) {
    mfmessage mfm_in;
    if ((rc = mfm_in.nf2mf(ctx.message))) return rc = open_push(rc, "mfm_in.nf2mf", kOnOpen);
    std::string written;
    if ((rc = rewrite_stored_message(ctx, text, mfm_in.text(), &written))) return rc;
    if (!written.empty()) text = written;
  }

  const std::string *whole = whole_message_text(out);
  if (whole != nullptr) {
    decoded = *whole;  // a message the client stored: its own text, byte for byte
  } else {
    mfmessage mfm_out;
    if ((rc = mfm_out.nf2mf(out))) return rc = open_push(rc, "mfm_out.nf2mf", kOnOpen);
    decoded = mfm_out.text();
  }

  if (can_write && (ctx.codec.flags & 0x3) && ctx.codec.InSaveType == 2) {
    // A stored text goes back as it was stored, with no field of its package added.
    if ((rc = rewrite_stored_message(ctx, whole != nullptr ? decoded : text, decoded, nullptr))) {
      decoded.clear();
      return rc;
    }
  }
  return rc = 0;
}
