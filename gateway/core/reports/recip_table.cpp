// The receipt table of a sent message ([RecipTable] of its side file) and the packed entry
// buffer handed to the receipts dialog.
//
// The buffer is built from the strings actually read, entry by entry, so its size is what
// the entries need; the table's size key (which a changed side file may get wrong) is only
// compared with it. The number of entries is bounded by the table's total and by
// kMaxRecipTableEntries.
#include "core/reports/recip_table.h"

#include <cstring>

#include "core/mime/mfmessage.h"
#include "core/open/openctx.h"
#include "core/reports/receipt_text.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "core/shared/num_text.h"
#include "core/text/date_text.h"
#include "core/text/mailbox_names.h"
#include "core/ui/ui_module.h"
#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "tmrui.h"
#include "zcom_base.h"

namespace {

// Builds the [RecipTable] section of a sent message's side file and packs it for the receipts
// dialog. ShowNotificationStatus drives the work: when the stored total is 0 it loads the sent
// message and has CreateRecipTable write one row per recipient, then build reads the rows back
// into one buffer with counts. Rows are found by a key name plus an index, so writer and reader
// must use the same names. A failing step is recorded on stack 1 and its code returned.
constexpr uint32_t kDeclined = 0xE0020014u;

// Hands rc back unchanged, so a caller can record the failed step and return its code in one
// statement.
uint32_t pushed(uint32_t rc, const char *step, const char *function) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, function);
  return rc;
}

// Row keys count from 0: key("dname", 3) gives "dname3".
std::string key(const char *base, uint32_t i) { return base + ULongToStr(i); }

}  // namespace

namespace recip_table {

uint32_t read_total(const conf_file &side, uint32_t &total) {
  total = 0;
  const uint32_t rc = side.GetULONG("RecipTable", "total", &total);
  // A side file without a table is a normal case, so the failed read is wiped from stack 1 and the
  // caller sees only total 0, its signal to create the table.
  if (ZV_FAILED(rc)) {
    total = 0;
    ZMSTACK_Clear(1);
  }
  return 0;
}

uint32_t load_sent_message(const conf_file &side, const std::string &side_path, nfmessage &sent,
                           const char *function) {
  std::string recorded;
  uint32_t rc = side_file::get_pathname(side, recorded);
  if (ZV_FAILED(rc)) return pushed(rc, "cf.GetString(pathname)", function);
  std::string path = resolve_message_path(side_path, recorded);
  // When no path can be resolved from the side file's own place, the recorded path is tried as it
  // stands.
  if (path.empty()) path = recorded;
  const std::string text = mfmessage::read_file(path);
  // An empty message file and an unreadable one look the same here; both end with ZE_STEP_FAILED
  // and the path in the step text.
  if (text.empty()) {
    const std::string step = "KXCOM_ReadFileEx(" + path + ")";
    return pushed(ZE_STEP_FAILED, step.c_str(), function);
  }
  mfmessage mfm(text);
  if ((rc = mfm.mf2nf(sent)) != 0) return pushed(rc, "mfm.mf2nf", function);
  return 0;
}

uint32_t build(const conf_file &side, uint32_t total, table &out) {
  // Starts from empty counts and buffer. After a failure further down, out still holds the rows
  // packed before it, so it is meant for use only when the result is 0.
  out = table();
  if (total > kMaxRecipTableEntries) {
    jlvl(1, "RecipTable total %u above %u; only the first ones are shown",
         static_cast<unsigned>(total), static_cast<unsigned>(kMaxRecipTableEntries));
    total = kMaxRecipTableEntries;
  }
  const char *fn = "ShowNotificationStatus";
  for (uint32_t i = 0; i < total; ++i) {
    std::string dname, email, etype, stime;
    uint32_t rtype = 0, result = 0, rc;
    if (ZV_FAILED(rc = side.GetString("RecipTable", key("dname", i).c_str(), dname)))
      return pushed(rc, "cf.GetString(dname)", fn);
    if (ZV_FAILED(rc = side.GetString("RecipTable", key("email", i).c_str(), email)))
      return pushed(rc, "cf.GetString(email)", fn);
    if (ZV_FAILED(rc = side.GetString("RecipTable", key("etype", i).c_str(), etype)))
      return pushed(rc, "cf.GetString(etype)", fn);
    if (ZV_FAILED(rc = side.GetULONG("RecipTable", key("rtype", i).c_str(), &rtype)))
      return pushed(rc, "cf.GetULONG(rtype)", fn);
    if (ZV_FAILED(rc = side.GetULONG("RecipTable", key("result", i).c_str(), &result)))
      return pushed(rc, "cf.GetULONG(result)", fn);
    if (ZV_FAILED(rc = side.GetString("RecipTable", key("SignTime", i).c_str(), stime)))
      return pushed(rc, "cf.GetULONG(SignTime)", fn);
    // A negative time counts as 0, and 0 is kept out of the local-time shift; otherwise an unset
    // time would turn into the zone offset and look like a real one.
    int64_t when = time_t_from_string(stime);
    if (when < 0) when = 0;
    if (when != 0) when = adjust_local_time(when);
    jlvl(4, "dt: %s; SignTime: %s", stime.c_str(), imap_date_string(when).c_str());

    // The lengths include the closing NUL: strings of 3, 5 and 4 characters give 4, 6 and 5, so 15
    // bytes follow the head.
    RecipTableEntry head{};
    head.len1 = static_cast<DWORD>(dname.size() + 1);
    head.len2 = static_cast<DWORD>(email.size() + 1);
    head.len3 = static_cast<DWORD>(etype.size() + 1);
    head.rtype = rtype;
    head.result = result;
    head.SignTime = when;
    // The row's start is kept as an offset because resize may move the storage; the pointer is
    // taken only afterwards.
    const size_t at = out.buffer.size();
    out.buffer.resize(at + RECIP_TABLE_ENTRY_HEAD + head.len1 + head.len2 + head.len3);
    uint8_t *p = out.buffer.data() + at;
    // Copied bytewise, since strings of varying length before it can leave this head at an
    // unaligned address.
    std::memcpy(p, &head, RECIP_TABLE_ENTRY_HEAD);
    p += RECIP_TABLE_ENTRY_HEAD;
    // The order must match len1, len2 and len3, which are a reader's only way to find where each
    // string ends and the next head starts.
    for (const std::string *s : {&dname, &email, &etype}) {
      std::memcpy(p, s->c_str(), s->size() + 1);
      p += s->size() + 1;
    }
    ++out.counts.total;
    // Any other result raises only the total, so errors and successes together may be less than
    // it.
    if (result == RECIP_RESULT_ERROR) ++out.counts.errors;
    if (result == RECIP_RESULT_OK) ++out.counts.successes;
  }
  return 0;
}

}  // namespace recip_table

uint32_t CSession::CreateRecipTable(conf_file &side_file, const nfmessage &sent) {
  uint32_t rc = 0;
  func_trace_ret trace("CreateRecipTable", 1, &rc);
  const char *fn = "CreateRecipTable";
  const std::string zero_time = imap_date_string(0);
  uint32_t i = 0, size = 0;
  for (const nfrecipient &r : sent.recips) {
    // The one-line forms are both stored and counted into size, so the two agree and no value can
    // run over into another line of the side file.
    const std::string dname = receipt_text::one_line(r.name);
    const std::string email = receipt_text::one_line(r.address);
    const std::string etype = receipt_text::one_line(r.addrtype);
    if (ZV_FAILED(rc = side_file.PutString("RecipTable", key("dname", i).c_str(), dname)))
      return pushed(rc, "cf.PutString(dname)", fn);
    if (ZV_FAILED(rc = side_file.PutString("RecipTable", key("email", i).c_str(), email)))
      return pushed(rc, "cf.PutString(email)", fn);
    if (ZV_FAILED(rc = side_file.PutString("RecipTable", key("etype", i).c_str(), etype)))
      return pushed(rc, "cf.PutString(etype)", fn);
    if (ZV_FAILED(rc = side_file.PutULONG("RecipTable", key("rtype", i).c_str(), 0)))
      return pushed(rc, "cf.PutULONG(rtype)", fn);
    if (ZV_FAILED(rc = side_file.PutULONG("RecipTable", key("result", i).c_str(), 0)))
      return pushed(rc, "cf.PutULONG(result)", fn);
    if (ZV_FAILED(rc = side_file.PutString("RecipTable", key("SignTime", i).c_str(), zero_time)))
      return pushed(rc, "cf.PutULONG(SignTime)", fn);
    // Lengths of 3, 5 and 4 add 47. The sum is later compared with the size of the buffer that
    // build makes.
    size += static_cast<uint32_t>(dname.size() + email.size() + etype.size() + 35);
    ++i;
  }
  // Written after all rows: a failure part way leaves total as it was, so it never announces rows
  // that were not stored.
  if (ZV_FAILED(rc = side_file.PutULONG("RecipTable", "total", i)))
    return pushed(rc, "cf.PutULONG(total)", fn);
  if (ZV_FAILED(rc = side_file.PutULONG("RecipTable", "size", size)))
    return pushed(rc, "cf.PutULONG(size)", fn);
  return rc = 0;
}

uint32_t CSession::ShowNotificationStatus(openctx *ctx, conf_file &side_file) {
  uint32_t rc = 0;
  func_trace_ret trace("ShowNotificationStatus", 1, &rc);
  const char *fn = "ShowNotificationStatus";
  if (!ctx || !ctx->record) return rc;
  // Only messages with flag 0x8 under a "Sent" folder have a table; for others the result is 0 and
  // the side file stays untouched.
  if (!(ctx->codec.flags & 0x8) || !path_has_component(ctx->record->fname(), "Sent")) return rc;
  uint32_t total = 0;
  recip_table::read_total(side_file, total);
  if (total == 0) {
    nfmessage sent;
    if ((rc = recip_table::load_sent_message(side_file, ctx->record->fname(), sent, fn)) != 0)
      return rc;
    CreateRecipTable(side_file, sent);
    // Read back from the side file, so a creation that left no readable total ends here with an
    // error.
    if (ZV_FAILED(rc = side_file.GetULONG("RecipTable", "total", &total)))
      return pushed(rc, "cf.GetULONG(total)", fn);
  }
  uint32_t size = 0;
  if (ZV_FAILED(rc = side_file.GetULONG("RecipTable", "size", &size)))
    return pushed(rc, "cf.GetULONG(size)", fn);
  recip_table::table built;
  if ((rc = recip_table::build(side_file, total, built)) != 0) return rc;
  // A mismatch is only logged; the dialog gets the real buffer size, never the stored one.
  if (built.buffer.size() != size)
    jlvl(1, "RecipTable size %u differs from the entries' %u", static_cast<unsigned>(size),
         static_cast<unsigned>(built.buffer.size()));
  // Tested after the table was created and read, so with this flag the side file still gets its
  // table and only the dialog is left out.
  if (ctx->codec.InputMessageFlags & 0x2000) return rc = 0;
  if (built.counts.total == 0) return rc = 0;  // a message without recipients: nothing to show
  // Points into built.buffer, so it is valid only until this method returns.
  const auto *first = built.buffer.empty()
                          ? nullptr
                          : reinterpret_cast<const RecipTableEntry *>(built.buffer.data());
  const int answer = gw::ui::ShowNotificationStatus(nullptr, &built.counts,
                                                    static_cast<DWORD>(built.buffer.size()), first);
  // Cancel becomes a failure code, which lets the caller stop opening the message; any other
  // answer returns 0.
  if (answer == TMRUI_IDCANCEL) {
    ZMSTACK_Write(1, kDeclined);
    ZMSTACK_Write(1, ZE_STEP_FAILED, kDeclined, "TMR_UIShowNotificationStatus", fn);
    return rc = kDeclined;
  }
  return rc = 0;
}
