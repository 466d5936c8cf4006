// PlainToProtected: replaces an appended plain message by its protected form for its owner.
#include <sys/stat.h>

#include <list>
#include <string>

#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "core/mime/whole_message.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "fs/file_ops.h"
#include "servers/imap/protected_headers.h"
#include "servers/imap/protected_save.h"
#include "servers/imap/protected_save_texts.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom.h"

namespace {

constexpr char kFunction[] = "PlainToProtected";
constexpr uint32_t kUserCancelled = 0xE0020013u;
constexpr uint32_t kMissing = 0xFFFFFFFFu;

void push_step(uint32_t code, const char *step) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, code, step, kFunction);
}

// A message whose only part is the protected container is stored as it is.
bool already_protected(const nfmessage &m) {
  if (m.atts.size() != 1 || m.atts.front().simple == nullptr) return false;
  const std::string &name = m.atts.front().simple->filename;
  return name == "tmr$vlzh.zdt" || name == "smime.p7m";
}

// The protected form is encrypted for the sender and the To and Cc recipients, and the S/MIME
// module refuses a message without any of them. A note or a draft copy is kept for its owner,
// who is a sufficient recipient alone.
bool has_package_recipient(const nfmessage &m) {
  for (const nfrecipient &r : m.recips)
    if (r.kind == 1 || r.kind == 2) return true;
  return false;
}

mode_t file_mode(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) ? (st.st_mode & 0777) : 0600;
}

// The folder of a side file.
std::string folder_of(const imapmes &record) {
  return record.fname().substr(0, record.fname().find_last_of('/'));
}

// Reads the appended message under its folder lock, so that an expunge by another session
// comes before or after the read, never inside it. 0 with message_path and text; kMissing,
// quietly, when the message was expunged already (its side file gone); kMissing pushed when
// the side file names no message (the side file is removed); else the pushed failure.
uint32_t read_stored(const imapmes &record, std::string &message_path, std::string &text,
                     func_trace_ret_line &trace) {
  syncmbox folder_lock(folder_of(record));
  if (!store_text::exists(record.fname())) return kMissing;
  std::string recorded;
  {
    conf_file side(record.fname().c_str());
    if (side.status < 0) {
      const uint32_t rc = static_cast<uint32_t>(side.status);
      push_step(rc, "conf_file C-tor");
      return rc;
    }
    const uint32_t rc = side_file::get_pathname(side, recorded);
    if (ZV_FAILED(rc)) {
      trace.set_line(__LINE__);
      push_step(rc, "cf.GetString(eml)");
      return rc;
    }
    message_path = resolve_message_path(record.fname(), recorded);
    if (message_path.empty()) side.modified = 0;  // nothing of it is to be written back
  }
  if (message_path.empty()) {
    trace.set_line(__LINE__);
    push_step(kMissing, "GetFileAttributes[File not found?]");
    ZMSTACK_Write(1, ZE_FREE_TEXT, recorded.c_str());
    zv::remove_file(record.fname());  // a side file of no message
    return kMissing;
  }
  text = mfmessage::read_file(message_path);
  if (text.empty()) {
    trace.set_line(__LINE__);
    push_step(ZE_STEP_FAILED, "mfmessage C-tor");
    return ZE_STEP_FAILED;
  }
  return 0;
}

}  // namespace

uint32_t PlainToProtected(CSession *session, const imapmes &record, const std::string &owner) {
  uint32_t rc = 0;
  func_trace_ret_line trace(kFunction, 1, &rc);
  trace.set_line(__LINE__);
  std::string message_path, text;
  rc = read_stored(record, message_path, text, trace);
  if (rc != 0) return rc;
  nfmessage plain;
  {
    mfmessage mfm(text);
    rc = mfm.mf2nf(plain);
  }
  if (rc != 0) {
    trace.set_line(__LINE__);
    push_step(rc, "mfm.mf2nf");
    return rc;
  }
  if (already_protected(plain)) {
    trace.set_line(__LINE__);
    return rc;
  }

  // The question may be asked here: the caller holds no folder lock.
  nfmessage out;
  const std::list<nfrecipient> recipients = plain.recips;
  if (!has_package_recipient(plain)) {
    nfrecipient self;
    self.address = owner;
    self.addrtype = "SMTP";
    self.kind = 1;
    plain.recips.push_back(self);
  }
  // The package carries the appended text whole, so the client reads back what it stored.
  nfmessage whole;
  rc = wrap_whole_message(plain, text, whole);
  if (rc == 0) rc = session != nullptr ? session->CreateEncoded(owner, whole, out) : ZE_STEP_FAILED;
  out.recips = recipients;  // the stored header names the message's own recipients
  if (rc == kUserCancelled) {
    trace.set_line(__LINE__);
    rc = 1;
    return rc;
  }
  if (rc != 0) {
    trace.set_line(__LINE__);
    push_step(rc, "CreateEncoded");
    ZMSTACK_Write(3, ZE_FREE_TEXT, protected_save_texts::kSaveFailed);
    return rc;
  }
  if (out.atts.empty()) {  // neither encryption nor signing is configured
    trace.set_line(__LINE__);
    return rc;
  }

  mfmessage protected_form;
  rc = protected_form.nf2mf(out);
  if (rc != 0) {
    trace.set_line(__LINE__);
    push_step(rc, "mfm_out.nf2mf");
    return rc;
  }
  // The plain text is replaced in one step: a failure leaves it whole. A message another
  // session expunged meanwhile is not written back: its files are the sync's to remove.
  {
    syncmbox folder_lock(folder_of(record));
    if (!store_text::exists(record.fname())) {
      trace.set_line(__LINE__);
      return rc = kMissing;
    }
    rc = zv::write_file_atomic(message_path, carry_headers(text, protected_form.text()),
                               file_mode(message_path));
  }
  if (rc != 0) {
    trace.set_line(__LINE__);
    push_step(rc, "write_file_atomic");
    return rc;
  }
  trace.set_line(__LINE__);
  return rc;
}
