// MAPISess::Submit: every queued message goes out through its sender's mailbox store. The
// message is protected as configured (a report is already), written as a new message into
// the sender's Sent Items (a report, when the settings ask, into the sender's own Deleted
// Items) and submitted there; the queued files are then deleted and the folder queued for
// synchronisation, so the sent copy comes back to the local folder.
//
// Sent once: before SubmitMessage the queue's side file keeps a mark that the store message
// carries too. A pass killed after the submission and before the queued files were deleted
// finds the message by its mark in the target folder and only finishes the deletion.
//
// Bcc: the recipients of a queued message are its To, Cc and Bcc headers and, as Bcc
// recipients, the envelope recipients no header names (a client leaves Bcc recipients out of
// the text). An encrypted message goes to its To and Cc recipients as one package; each Bcc
// recipient gets a copy of their own, queued beside it and submitted on its own
// (mapi_sess_bcc.cpp). A message whose recipients were all Bcc is only filed in Sent Items,
// as a package for the sender.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpmessage.h"
#include "backends/mapisess/mapi_sess.h"
#include "backends/mapisess/mapi_sync_parts.h"
#include "backends/sess/bcc_copies.h"
#include "backends/sess/smtp_sess_texts.h"
#include "conf_file.h"
#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "core/worker_threads.h"
#include "find_handle.h"
#include "fs/file_ops.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "store/outbound_queue.h"
#include "tmrsmime.h"
#include "zcom.h"

namespace {

constexpr char kOp[] = "MAPISess::SubmitOneMessage";
constexpr uint32_t kNothingToDo = 1168;
constexpr uint32_t kUserDeclined = 0xE0020013;
constexpr uint32_t kFileNotFound = 0xFFFFFFFF;
constexpr uint32_t kStepFailed = 0xE0640002u;
constexpr uint32_t kNotifyToDeleted = 0x20;
// The texts the user sees are windows-1251, shared with the session of type "SMTP".
using smtpsess::texts::kCaption;
using smtpsess::texts::kSendFailed;

uint32_t step(uint32_t code, const char *name) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, code, name, kOp);
  return code;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

std::string file_name_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// [TmrSmime] NotifyFlags of the main file; a missing key counts as 0.
uint32_t notify_flags(const CfgParams &cfg, uint32_t &flags) {
  flags = 0;
  conf_file ccf(cfg.confpath);
  if (ccf.status < 0) return step(static_cast<uint32_t>(ccf.status), "conf_file C-tor");
  if (ZV_FAILED(ccf.GetULONG("TmrSmime", "NotifyFlags", &flags))) {
    flags = 0;
    ZMSTACK_Clear(3);
  }
  return 0;
}

// Both queued files go; the side file first, so a half-done removal never leaves a queued
// side file without its message.
void dequeue(const std::string &side_file, const std::string &eml) {
  zv::remove_file(side_file);
  zv::remove_file(eml);
}

}  // namespace

uint32_t MAPISess::Submit() {
  uint32_t rc = 0;
  func_trace_ret trace("MAPISess::Submit", 1, &rc);
  std::vector<const mapiwrap::mpfolder *> targets;
  for (const mapiwrap::MAPIUser &user : users)
    for (const mapiwrap::mpfolder &f : user.folders)
      if (f.path == "Sent") {
        targets.push_back(&f);
        break;
      }
  if (targets.empty()) {
    jlvl(1, "Sent folders not found");
    return rc = kNothingToDo;
  }
  std::vector<std::string> queued;
  {
    find_handle fh(cfg->out_folder + "*.hdr");
    if (!fh.found()) jlvl(1, "No messages to submit");
    if (fh.found()) do {
        if ((fh.data.dwFileAttributes & zv::kFileAttributeDirectory) != 0) continue;
        const std::string side = cfg->out_folder + fh.data.cFileName;
        if (outbound::side_file_whole(side))
          queued.push_back(side);
        else if (outbound::sweep_abandoned(side, cfg->queue_cut_age))
          jlvl(1, "Side file not whole for long, removed with its message: %s", side.c_str());
        else
          jlvl(1, "Side file not whole (yet): %s", side.c_str());
      } while (fh.next());
  }
  for (const std::string &side : queued) {
    if (ZSOCK_GetStop()) break;
    const uint32_t one = SubmitOneMessage(side, targets);
    if (!ZV_FAILED(one)) continue;
    ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, one, "SubmitOneMessage", "MAPISess::Submit");
    char *text = nullptr;
    ZMSTACK_Out(3, &text);
    if (text) {
      ZCOM_MessageBox(nullptr, text, kCaption, ZCOM_MB_SETFOREGROUND | ZCOM_MB_ICONERROR);
      ZMEM_free(text);
    }
  }
  return rc = 0;
}

uint32_t MAPISess::SubmitOneMessage(const std::string &side_file,
                                    const std::vector<const mapiwrap::mpfolder *> &targets) {
  uint32_t rc = 0;
  func_trace_ret trace(kOp, 1, &rc);
  conf_file cf(side_file.c_str());
  if (cf.status < 0) return rc = step(static_cast<uint32_t>(cf.status), "conf_file C-tor");
  std::string from, sender;
  if (ZV_FAILED(rc = outbound::get_sender(cf, from))) return step(rc, "cf.GetString(from)");
  if (ZV_FAILED(rc = ArgToEmail(from, sender))) return step(rc, "ArgToEmail");
  const mapiwrap::MAPIUser *user = nullptr;
  for (const mapiwrap::MAPIUser &u : users)
    if (!user && gw::equal_nocase_1251(u.return_address, sender)) user = &u;
  const mapiwrap::mpfolder *target = nullptr;
  for (const mapiwrap::mpfolder *t : targets)
    if (!target && user && path_has_component(t->local_folder, user->return_address)) target = t;
  if (!target) {
    jlvl(1, "%s not found in the folder path list", sender.c_str());
    step(kNothingToDo, "FindPathComponent");
    return rc = kStepFailed;
  }
  std::string eml;
  if (ZV_FAILED(rc = outbound::get_message_path(cf, eml))) return step(rc, "cf.GetString(eml)");
  if (!file_exists(eml)) {
    step(kFileNotFound, "GetFileAttributes[File not found?]");
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, eml.c_str());
    zv::remove_file(side_file);
    return rc = kFileNotFound;
  }
  if (outbound::is_bcc_copy(cf)) return rc = SubmitBccCopy(cf, side_file, eml, sender, *target);
  mfmessage mfm(mfmessage::read_file(eml));
  if (!mfm.gmime()) return rc = step(kStepFailed, "mfmessage C-tor");
  nfmessage plain;
  if (ZV_FAILED(rc = mfm.mf2nf(plain))) return step(rc, "mfm.mf2nf");
  const bool report = outbound::is_report(cf);

  if (report) {
    uint32_t flags = 0;
    if (ZV_FAILED(rc = notify_flags(*cfg, flags))) return rc;
    // The sender's own Deleted Items: the one of the mailbox store, never a public folder
    // that happens to carry the same name.
    if (flags & kNotifyToDeleted)
      for (const mapiwrap::mpfolder &f : user->folders)
        if (f.path == "Deleted" && f.store == user->pMDB) target = &f;
  }

  // A pass killed after the submission left the mark: the message went out already.
  std::string mark, sent;
  if (ZV_SUCCEEDED(outbound::get_store_mark(cf, mark)) && !mark.empty()) {
    std::lock_guard<std::mutex> session(session_lock);
    if (ZV_FAILED(rc = mapisync::find_marked(target->folder, mark, sent, kOp))) return rc;
  } else {
    ZMSTACK_Clear(3);
  }
  if (!sent.empty()) {
    jlvl(1, "Submitted by an earlier pass: %s", eml.c_str());
    dequeue(side_file, eml);
    gw::AddToSynclist(target->local_folder);
    return rc = 0;
  }

  nfmessage encoded;
  if (!report) {
    rc = ProtectForStore(cf, eml, from, sender, plain, encoded);
    if (ZV_FAILED(rc)) {
      if (rc == kUserDeclined) {
        rc = 0;
      } else {
        step(rc, "CreateEncoded");
        ZMSTACK_Write(ZMSTACK_LOG | ZMSTACK_USER, ZE_FREE_TEXT, kSendFailed);
      }
      FromOutToFolder("/Drafts", eml, sender);
      if (file_exists(eml)) zv::remove_file(eml);
      if (file_exists(side_file)) zv::remove_file(side_file);
      return rc;
    }
  }

  if (mark.empty()) {
    mark = file_name_of(eml);
    uint32_t saved = outbound::put_store_mark(cf, mark);
    if (ZV_SUCCEEDED(saved)) saved = cf.Save();
    if (ZV_FAILED(saved)) return rc = step(saved, "cf.PutString(storemark)");
  }
  {
    std::lock_guard<std::mutex> session(session_lock);
    mapiwrap::mpmessage m(target->folder, abook ? abook->book() : nullptr, nullptr);
    if (!m.m_pMessage) return rc = step(kStepFailed, "mpmessage C-tor");
    const nfmessage &out = encoded.atts.empty() ? plain : encoded;
    HRESULT hr = m.nf2mp(&out);
    if (FAILED(hr)) return rc = step(static_cast<uint32_t>(hr), "mpm.nf2mp");
    if (FAILED(hr = mapisync::set_mark(m.m_pMessage, mark)))
      return rc = step(static_cast<uint32_t>(hr), "SetNamedProp");
    // Every recipient was Bcc and has a copy of their own: the shared package is only filed.
    uint32_t total = 0;
    const bool nobody = !report && out.recips.empty() &&
                        ZV_SUCCEEDED(outbound::get_recipient_count(cf, total)) && total == 0;
    hr = nobody ? m.m_pMessage->SaveChanges(0) : m.m_pMessage->SubmitMessage(0);
    if (FAILED(hr)) {
      if (!report) FromOutToFolder("/Drafts", eml, sender);
      return rc = step(static_cast<uint32_t>(hr), "mpm.Submit");
    }
  }
  dequeue(side_file, eml);
  gw::AddToSynclist(target->local_folder);
  return rc = 0;
}

uint32_t MAPISess::ProtectForStore(conf_file &side, const std::string &eml, const std::string &from,
                                   const std::string &sender, nfmessage &plain,
                                   nfmessage &encoded) {
  int chosen = 0;
  uint32_t rc = ChooseProtection(chosen);
  if (rc != 0) return rc;
  std::vector<std::string> envelope;
  if (ZV_FAILED(rc = smtpsess::envelope_recipients(side, envelope))) return step(rc, "GetString");
  const bool encrypted = (chosen & MHD_ENCRYPTED_DATA) != 0;
  const std::string shared_for = encrypted ? smtpsess::shared_package_for(plain, sender) : "";
  if (chosen != 0 && ZV_FAILED(rc = EncodeWith(sender, plain, encoded, chosen, shared_for)))
    return rc;
  if (!encrypted) {
    nfmessage &out = encoded.atts.empty() ? plain : encoded;
    for (const std::string &address : smtpsess::unnamed_recipients(envelope, out))
      out.recips.push_back({"", address, "SMTP", 3});
    return 0;
  }
  // The shared package goes to the To and Cc recipients alone.
  encoded.recips.remove_if([](const nfrecipient &r) { return r.kind == 3; });
  const std::vector<std::string> bcc = smtpsess::bcc_recipients(envelope, plain);
  std::vector<std::string> queued;
  const char *failed = nullptr;
  rc = smtpsess::split_bcc(*this, sender, from, eml, plain, chosen, envelope, bcc, side, queued,
                           failed);
  if (ZV_FAILED(rc)) return step(rc, failed);
  if (queued.empty()) return 0;
  if (ZV_FAILED(rc = side.Save())) {
    smtpsess::remove_copies(queued);
    return step(rc, "Save(hdr)");
  }
  gw::RequestSubmit();  // the copies go with the next pass
  return 0;
}
