// An arriving delivery report on the sender's side: the sent message it answers is found by
// the hash the report quotes, and the answering recipient's entry of that message's receipt
// table is set once.
//
// A report of a successful check changes the table only when it came protected, its
// signature verified, and the signer's certificate carries the address the report answers
// for: anybody can write a plain message with the right attachment name and hash, so such a
// report unsigned or signed by somebody else is recorded in the event log and otherwise
// ignored. A report of a failed check is recorded however it came (the receiving side sends
// it unsigned unless told otherwise): a forged one can only raise a warning, never give
// assurance. Its signing time is kept only when its signature was verified, and a verified
// report later replaces an entry that an unverified one made.
//
// Folder locks are taken one at a time, never while the crypto-context lock is held.
#include <mutex>
#include <vector>

#include "core/crypto/cryptoctx.h"
#include "core/filing/filing_paths.h"
#include "core/mime/nfmessage.h"
#include "core/open/openctx.h"
#include "core/reports/receipt_text.h"
#include "core/reports/recip_table.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/find_handle.h"
#include "core/shared/func_trace.h"
#include "core/shared/num_text.h"
#include "core/text/date_text.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "tmrsmime_signer.h"
#include "zcom_base.h"

namespace {

constexpr const char *kNotify = "NotifySentMes";
constexpr int kMaxSentDepth = 32;

uint32_t pushed(uint32_t rc, const char *step, const char *function = kNotify) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, function);
  return rc;
}

// Logs why a report is not believed; the table stays as it was.
uint32_t ignored(const char *why, const std::string &detail) {
  const std::string text = std::string("Receipt ignored: ") + why + ": " + detail;
  jlvl(1, "%s", text.c_str());
  ZMSTACK_Write(1, ZE_FREE_TEXT, text.c_str());
  return ZE_STEP_FAILED;
}

// Responder addresses of the report, in their order.
std::list<std::string> responders(const std::string &text) {
  std::list<std::string> out;
  size_t pos = 0;
  for (;;) {
    std::string value = GetNotificationField(text, receipt_text::kSenderLabel, pos);
    if (value.empty()) break;
    out.push_back(std::move(value));
  }
  return out;
}

// The responders that the verified signer of the report is. Empty when the report is not
// protected and correctly signed.
std::list<std::string> signed_responders(openctx &ctx, const std::list<std::string> &all) {
  std::list<std::string> out;
  encdecctx &codec = ctx.codec;
  if (!(codec.flags & 0x2) || !codec.result || !codec.crypto) return out;
  std::lock_guard<std::mutex> lock(codec.crypto->lock());
  for (const auto &address : all)
    if (MHA_signer_has_address(codec.crypto->ctx, codec.result, address.c_str()) == 1)
      out.push_back(address);
  return out;
}

// True when the entry's receipt came with a verified signature: only those record a signing
// time other than that of time 0.
bool entry_verified(const conf_file &side, const std::string &time_key) {
  std::string text;
  if (ZV_FAILED(side.GetString("RecipTable", time_key.c_str(), text))) {
    ZMSTACK_Clear(1);
    return false;
  }
  return !text.empty() && text != imap_date_string(0);
}

// Sub-folders of a folder whose names do not begin with ".".
std::vector<std::string> sub_folders(const std::string &folder) {
  std::vector<std::string> out;
  find_handle search(folder + "/*");
  if (!search.found()) return out;
  do {
    const std::string name = search.data.cFileName;
    if ((search.data.dwFileAttributes & zv::kFileAttributeDirectory) && name[0] != '.')
      out.push_back(folder + "/" + name);
  } while (search.next());
  return out;
}

// One folder's side files under its lock; then, with the lock let go, its sub-folders (a
// sent message may have been moved into one; a "*.hdr" search would not list them).
uint32_t find_in(const std::string &folder, const std::string &hash, std::string &found,
                 int depth) {
  std::vector<std::string> children;
  {
    syncmbox lock(folder);
    find_handle search(folder + "/*.hdr");
    if (!search.found()) {
      jlvl(1, "No files or folders found");
    } else {
      do {
        if (search.data.dwFileAttributes & zv::kFileAttributeDirectory) continue;
        const std::string path = folder + "/" + search.data.cFileName;
        conf_file cf(path.c_str());
        if (ZV_FAILED(static_cast<uint32_t>(cf.status))) return static_cast<uint32_t>(cf.status);
        std::string value;
        side_file::get_hash(cf, value);
        ZMSTACK_Clear(1 | 2);
        if (!value.empty() && stricmp_strings(value, hash) == 0) {
          jlvl(1, "Found header file: %s", path.c_str());
          found = path;
          return 0;
        }
      } while (search.next());
    }
    if (depth < kMaxSentDepth) children = sub_folders(folder);
  }
  for (const auto &child : children) {
    const uint32_t rc = find_in(child, hash, found, depth + 1);
    if (rc != 1) return rc;
  }
  return 1;
}

}  // namespace

uint32_t CSession::FindMesInSentfolder(const std::string &folder, const std::string &hash,
                                       std::string &found_side_file) {
  uint32_t rc = 0;
  func_trace_ret trace("FindMesInSentfolder", 1, &rc);
  return rc = find_in(folder, hash, found_side_file, 0);
}

uint32_t CSession::FindNotificationSender(const nfmessage &sent,
                                          const std::list<std::string> &addresses) {
  uint32_t i = 0;
  for (const nfrecipient &r : sent.recips) {
    for (const auto &a : addresses)
      if (stricmp_strings(r.address, a) == 0) return i;
    ++i;
  }
  return ZE_STEP_FAILED;
}

uint32_t CSession::NotifySentMes(openctx *ctx, const std::string &report_text) {
  uint32_t rc = 0;
  func_trace_ret trace(kNotify, 1, &rc);
  if (!ctx || !ctx->record) return rc = pushed(0x80070057u, "openctx");
  ctx->report = 1;
  const std::string sent_folder = GetSentFolder(ctx->record->fname());
  if (sent_folder.empty()) return rc = pushed(ZE_STEP_FAILED, "GetSentFolder");
  size_t pos = 0;
  const std::string hash = GetNotificationField(report_text, receipt_text::kHashLabel, pos);
  if (hash.empty()) return rc = pushed(ZE_STEP_FAILED, "StringFromAtt(hash)");
  if (!receipt_text::hex_hash(hash))
    return rc = ignored("the message hash is not hexadecimal", receipt_text::one_line(hash));

  const std::list<std::string> all = responders(report_text);
  if (all.empty()) return rc = pushed(ZE_STEP_FAILED, "0 == listSmtp.size()");
  const bool success = report_text.rfind(receipt_text::kVerified, 0) == 0 ||
                       report_text.rfind(receipt_text::kVerifiedEn, 0) == 0;
  const std::list<std::string> verified = signed_responders(*ctx, all);
  if (verified.empty() && success) {
    const bool signed_ok = (ctx->codec.flags & 0x2) && ctx->codec.result &&
                           ctx->codec.result->StatusSign == 0;
    return rc = ignored(signed_ok ? "signed by somebody other than the recipient"
                                  : "not protected with a correct signature",
                        receipt_text::one_line(all.front()));
  }
  if (verified.empty())
    jlvl(1, "Receipt of a failed check without a verified signature: %s",
         receipt_text::one_line(all.front()).c_str());
  const std::list<std::string> &answering = verified.empty() ? all : verified;

  std::string found;
  rc = FindMesInSentfolder(sent_folder, hash, found);
  if (ZV_FAILED(rc)) return rc = pushed(rc, "FindMesInSentfolder");
  if (rc == 1) return rc;

  syncmbox lock(filing::folder_of(found));
  conf_file side(found.c_str());
  if (ZV_FAILED(rc = static_cast<uint32_t>(side.status))) return rc = pushed(rc, "conf_file C-tor");
  nfmessage sent;
  if ((rc = recip_table::load_sent_message(side, found, sent, kNotify)) != 0) return rc;
  uint32_t total = 0;
  recip_table::read_total(side, total);
  if (total == 0) {
    CreateRecipTable(side, sent);
    if (ZV_FAILED(rc = side.GetULONG("RecipTable", "total", &total)))
      return rc = pushed(rc, "cf.GetULONG(total)");
  }
  const uint32_t value = success ? RECIP_RESULT_OK : RECIP_RESULT_ERROR;
  const uint32_t i = FindNotificationSender(sent, answering);
  if (i == ZE_STEP_FAILED || i >= total) return rc = pushed(ZE_STEP_FAILED, "FindNotificationSender");
  const std::string result_key = "result" + ULongToStr(i);
  const std::string time_key = "SignTime" + ULongToStr(i);
  uint32_t current = 0;
  if (ZV_FAILED(side.GetULONG("RecipTable", result_key.c_str(), &current))) {
    current = 0;
    ZMSTACK_Clear(1);
  }
  if (current != 0 && (verified.empty() || entry_verified(side, time_key))) return rc = 0;
  if (ZV_FAILED(rc = side.PutULONG("RecipTable", result_key.c_str(), value)))
    return rc = pushed(rc, "cf.PutULONG(result)");
  const MHA_RESULT *result = ctx->codec.result;
  if (!verified.empty()) {
    jlvl(4, "SignTime(local): %s", imap_date_string(adjust_local_time(result->SignTime)).c_str());
    if (ZV_FAILED(rc = side.PutString("RecipTable", time_key.c_str(),
                                      imap_date_string(result->SignTime))))
      return rc = pushed(rc, "cf.PutULONG(SignTime)");
  }
  if (ZV_FAILED(rc = side.Save())) return rc = pushed(rc, "Save(hdr)");
  return rc = 0;
}
