// CSession::CreateDecoded: opens one received protected message for OnOpen.
//
// Nothing waits for a person while a lock is held: the decoder and the rebuild of the
// decoded content run under the user's crypto-context lock, which is let go before any
// dialog; on the show-results pass the message's folder lock is let go as well for the time
// of each dialog and of filing receipts in Sent (which takes the Sent folder's lock).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/cfg_params.h"
#include "core/crypto/cryptoctx.h"
#include "core/open/open_dialogs.h"
#include "core/open/open_internal.h"
#include "core/open/open_receipts.h"
#include "core/session.h"
#include "core/smime_settings.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "zcom_base.h"

using namespace open_codes;

namespace {

const char kFunc[] = "CSession::CreateDecoded";
const char kSmime[] = "TmrSmime";

uint32_t read_setting(const conf_file &cf, const char *key, const char *step, uint32_t &out) {
  uint32_t value = 0;
  uint32_t rc = cf.GetULONG(kSmime, key, &value);
  if (ZV_FAILED(rc)) return open_push(rc, step, kFunc);
  out = value;
  return 0;
}

// What the decoder left, taken out while the crypto-context lock was held.
struct decode_run {
  int result = -1;            // MHA_decode_init
  bool has_inner = false;
  std::string inner;          // the inner signed message (flag 0x20)
  uint32_t rebuild = 0;       // RebuildMes
  int final_result = 0;       // DecodeFinal
};

// The sender a reader sees of a message whose signature checked, and the one its receipt
// goes to: the From the signer wrote inside the package. The outer header travels
// unprotected, so anyone on the way can put another sender there over a genuine signed
// package; shown as it came, the message would read as another person's checked mail and
// its receipt would go to that other person. Only an Internet address replaces it (an EX
// name inside stands for the same sender as the outer SMTP address and is kept apart).
void show_signed_sender(openctx &ctx, nfmessage &out) {
  const MHA_RESULT *result = ctx.codec.result;
  if (!(ctx.codec.flags & 0x2) || !result || result->StatusSign != 0) return;
  if (ctx.inner_address.empty() || strcasecmp(ctx.inner_type.c_str(), "SMTP") != 0) return;
  if (strcasecmp(ctx.inner_address.c_str(), out.senderaddr.c_str()) == 0) return;
  jlvl(1, "Sender of the outer header replaced by the signed one");
  out.sendername = ctx.inner_name;
  out.senderaddr = ctx.inner_address;
  out.senderaddrtype = ctx.inner_type;
  ctx.sender_name = ctx.inner_name;
  ctx.sender_address = ctx.inner_address;
  ctx.sender_type = ctx.inner_type;
}

// Decoder, hash and rebuild, all under the crypto-context lock.
void run_decoder(CSession &session, openctx &ctx, nfmessage &in, nfmessage &out,
                 decode_run &run) {
  cryptoctx &crypto = *ctx.codec.crypto;
  std::lock_guard<std::mutex> lock(crypto.lock());
  const std::string &data = in.atts.front().simple->data;
  std::vector<BYTE> bytes(data.begin(), data.end());
  MHA_SMIME message;
  std::memset(&message, 0, sizeof message);
  message.Data = bytes.data();
  message.Length = DWORD(bytes.size());
  MHA_SMIME *inner = nullptr;
  run.result = ctx.codec.DecodeInit(&message, &inner);
  if (inner) {
    run.has_inner = true;
    run.inner.assign(reinterpret_cast<const char *>(inner->Data), inner->Length);
    MHA_smime_free(crypto.ctx, inner);
  }
  // The hash header is read before any check: a report about a message that failed its
  // checks quotes it too, so that the sender's side can find the message it answers. Only
  // a checked message records it in its side file.
  size_t n = std::min<size_t>(message.LengthHash, sizeof message.Hash);
  n = std::min(n, sizeof ctx.hash - 1);
  std::memcpy(ctx.hash, message.Hash, n);
  ctx.hash[n] = '\0';
  if (run.result != 0 && run.result != 1) {
    ctx.codec.DecodeFinal();
    return;
  }
  if (run.result == 0) {
    out.copy_header(in);
    out.recips = in.recips;
    run.rebuild = session.RebuildMes(&ctx, out);
    if (!run.rebuild) show_signed_sender(ctx, out);
  }
  run.final_result = ctx.codec.DecodeFinal();
}

// [Message] hash when the side file has none, crflags when it has none; then saved.
uint32_t record_in_side_file(openctx &ctx, conf_file &side) {
  uint32_t rc;
  if (ctx.hash[0]) {
    jlvl(kTraceMessage, "Message hash: %s", ctx.hash);
    std::string stored;
    if (ZV_FAILED(side_file::get_hash(side, stored)) || stored.empty()) {
      ZMSTACK_Clear(3);
      if (ZV_FAILED(rc = side_file::put_hash(side, ctx.hash)))
        return open_push(rc, "cf.PutString(hash)", kFunc);
    }
  }
  uint32_t crflags = 0;
  if (ZV_FAILED(side_file::get_crflags(side, &crflags))) {
    ZMSTACK_Clear(3);
    if (ZV_FAILED(rc = side_file::put_crflags(side, ctx.codec.flags)))
      return open_push(rc, "PutULONG(crflags)", kFunc);
  }
  if (side.modified && ZV_FAILED(rc = side.Save())) return open_push(rc, "cf.Save", kFunc);
  return 0;
}

// The first-open steps of the show-results pass: revocation-list update, archived mark.
void first_open_steps(openctx &ctx, conf_file &side) {
  uint32_t processed = 0;
  if (ZV_FAILED(side_file::get_archived(side, &processed))) ZMSTACK_Clear(1);  // never opened
  ctx.processed = int32_t(processed);
  if (ctx.processed == 0) {
    {
      std::lock_guard<std::mutex> lock(ctx.codec.crypto->lock());
      ctx.codec.crypto->PeriodicCRLUpdate();
    }
    if (path_has_component(ctx.record->fname(), "INBOX")) ctx.codec.flags |= 0x10;
    side_file::put_archived(side, 1);
  }
  if ((ctx.codec.flags & 0x3) == 0x3 && ctx.codec.InSaveType == 1) ctx.codec.flags |= 0x20;
}

// The [TmrSmime] input settings (read again when the file changed), and whether the message's one attachment is a
// container to open: 0, kNotProcessed, or the failure of a read.
// The numbers kept since the file last changed, when they could all be read.
uint32_t kept_settings(const smime_settings &s, const nfmessage &in, encdecctx &codec) {
  codec.InputMessageFlags = s.InputMessageFlags;
  codec.OutputMessageFlags = s.OutputMessageFlags;
  const nfattSimple *container = in.atts.empty() ? nullptr : in.atts.front().simple;
  if (!container) return kNotProcessed;
  const std::string &name = container->filename;
  jlvl(4, "Att name: %s", name.c_str());
  if ((codec.InputMessageFlags & 0x1000) && name == "smime.p7m") return kNotProcessed;
  if (name != "tmr$vlzh.zdt" && name != "smime.p7m") return kNotProcessed;
  codec.InSaveType = s.InSaveType;
  codec.NotifyFlags = s.NotifyFlags;
  return 0;
}

uint32_t read_settings(CfgParams *cfg, const nfmessage &in, encdecctx &codec) {
  smime_settings kept;
  if (cfg && cfg->confpath && cached_smime_settings(cfg->confpath, kept))
    return kept_settings(kept, in, codec);
  conf_file ccf(cfg && cfg->confpath ? cfg->confpath : "");
  if (ZV_FAILED(uint32_t(ccf.status)))
    return open_push(uint32_t(ccf.status), "conf_file C-tor", kFunc);
  uint32_t rc;
  if ((rc = read_setting(ccf, "InputMessageFlags", "ccf.GetULONG(InputMessageFlags)",
                         codec.InputMessageFlags)) ||
      (rc = read_setting(ccf, "OutputMessageFlags", "ccf.GetULONG(OutputMessageFlags)",
                         codec.OutputMessageFlags)))
    return rc;
  const nfattSimple *container = in.atts.empty() ? nullptr : in.atts.front().simple;
  if (!container) return kNotProcessed;
  const std::string &name = container->filename;
  jlvl(4, "Att name: %s", name.c_str());
  if ((codec.InputMessageFlags & 0x1000) && name == "smime.p7m") return kNotProcessed;
  if (name != "tmr$vlzh.zdt" && name != "smime.p7m") return kNotProcessed;
  if ((rc = read_setting(ccf, "InSaveType", "ccf.GetULONG(SaveTypeFlags)", codec.InSaveType)))
    return rc;
  return read_setting(ccf, "NotifyFlags", "ccf.GetULONG(NotifyFlags)", codec.NotifyFlags);
}

// The receipts dialog of a sent message, with the folder let go when it may be shown: 0 to
// go on, kDeclinedReceipts, or kNotProcessed when the message went away meanwhile.
uint32_t receipts_dialog(CSession &session, openctx &ctx, conf_file &side) {
  const uint32_t imf = ctx.codec.InputMessageFlags;
  const bool dialog =
      (ctx.codec.flags & 0x8) && !(imf & 0x2000) && path_has_component(ctx.record->fname(), "Sent");
  uint32_t shown;
  if (dialog) {
    open_ui::folder_unlocked unlocked(ctx);
    shown = session.ShowNotificationStatus(&ctx, side);
  } else {
    shown = session.ShowNotificationStatus(&ctx, side);
  }
  if (ctx.message_gone) {
    side.modified = 0;  // the side file went away meanwhile: not made again
    return kNotProcessed;
  }
  return shown == kDeclinedResult ? kDeclinedReceipts : 0;
}

}  // namespace

uint32_t CSession::CreateDecoded(const std::string &email, nfmessage &in, nfmessage &out,
                                 openctx *ctx, int &rewrite_input) {
  uint32_t rc = 0;
  func_trace_ret trace(kFunc, kTraceMessage, &rc);
  if (!ctx) return rc = kInvalidArg;
  encdecctx &codec = ctx->codec;
  if ((rc = read_settings(cfg, in, codec))) return rc;
  cryptoctx *crypto = FindCryptoContext(email);
  if (!crypto) {
    jlvl(1, "No cryptocontext was found for email: %s", email.c_str());
    ZMSTACK_Write(ZMSTACK_LOG, kFreeText, ("Cryptographic context is not found for " + email).c_str());
    return rc = kStepFailed;
  }
  codec.crypto = crypto;
  codec.flags = 0;
  {
    std::lock_guard<std::mutex> lock(crypto->lock());
    if ((rc = codec.IsProtected(in))) return rc = open_push(rc, "IsProtected", kFunc);
  }
  if ((codec.flags & 0x3) == 0) return rc = kNotProcessed;
  if (!ctx->record) return rc = open_push(kInvalidArg, "record", kFunc);

  conf_file side(ctx->record->fname().c_str());
  if (ZV_FAILED(uint32_t(side.status)))
    return rc = open_push(uint32_t(side.status), "conf_file C-tor", kFunc);
  const bool unseen = !(ctx->record->flags & 0x2);
  const bool interactive = ctx->archive && unseen && !(codec.InputMessageFlags & 0x2000);
  if (ctx->archive) {
    if (unseen && (rc = receipts_dialog(*this, *ctx, side))) return rc;
    first_open_steps(*ctx, side);
  }
  jlvl(kTraceMessage, "Mark: %ld", long(ctx->processed));
  ctx->decode_attempted = 1;

  decode_run run;
  run_decoder(*this, *ctx, in, out, run);
  if (run.result != 0 && run.result != 1) {
    const bool format = uint32_t(run.result) == kBadFormat;
    rc = format ? kBadFormat : kDecodeFailed;
    open_push(rc, "encdecctx::DecodeInit", kFunc);
    if (side.modified) side.Save();  // the archived mark stands; saved while the folder is held
    side.modified = 0;
    if (interactive) {
      open_ui::folder_unlocked unlocked(*ctx);
      open_ui::print_error.load()(nullptr, ZMSTACK_USER);
    }
    return rc;
  }
  if ((rc = record_in_side_file(*ctx, side))) return rc;

  int answer = TMRUI_IDOK;
  if (ctx->archive) {
    open_ui::folder_unlocked unlocked(*ctx);
    file_receipts(*this, *ctx);
    if (interactive) {
      open_ui::print_error.load()(nullptr, ZMSTACK_LOG | ZMSTACK_USER);
      answer = open_ui::show_result.load()(nullptr, crypto->ctx, codec.result, codec.flags);
    }
  }
  if (answer == TMRUI_IDCANCEL || run.result == 1) {
    if (run.result == 1) {
      open_push(1, "MHA_decode_init", kFunc);
      return rc = kDecodeFailed;
    }
    ZMSTACK_Write(ZMSTACK_LOG | ZMSTACK_USER, kDeclinedResult);
    if (run.rebuild) open_push(kRebuildAfterCancel, "RebuildMes", kFunc);
    return rc = kDeclinedResult;
  }
  if (run.has_inner && interactive) {
    in.atts.front().simple->data = std::move(run.inner);
    rewrite_input = 1;
  }
  if (run.rebuild) return rc = open_push(run.rebuild, "RebuildMes", kFunc);
  if (run.final_result) return rc = open_push(uint32_t(run.final_result), "DecodeFinal", kFunc);
  return rc = 0;
}
