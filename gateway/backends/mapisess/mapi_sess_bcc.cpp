// MAPISess::SubmitBccCopy: a Bcc recipient's own copy of an encrypted message (queued by the
// message's submission, its text already protected) goes out through the sender's Sent
// Items with that recipient alone, as a blind copy; the To and Cc lines travel inside the
// package. The sender's copy of it is then removed from the store: Sent Items keeps the
// shared package only.
//
// Sent once: the side file keeps the mark the store message carries, set before
// SubmitMessage, and records the submission before the sender's copy is removed. A pass
// killed after the submission finds the copy by its mark, or the record when the copy is
// already gone, and only finishes the removal.
#include <mutex>
#include <string>
#include <vector>

#include "backends/mapi/mpmessage.h"
#include "backends/mapisess/mapi_sess.h"
#include "backends/mapisess/mapi_sync_parts.h"
#include "backends/sess/bcc_copies.h"
#include "conf_file.h"
#include "core/filing/filing_paths.h"
#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "fs/file_ops.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "store/outbound_queue.h"
#include "zcom.h"

namespace {

constexpr char kOp[] = "MAPISess::SubmitBccCopy";
constexpr uint32_t kStepFailed = 0xE0640002u;

uint32_t step(uint32_t code, const char *name) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, code, name, kOp);
  return code;
}

// Records the submission, removes the sender's copy (id: its entry id's bytes; empty when it
// is gone) from folder, then the queued files, side file first. 0 or the failure (pushed).
uint32_t finish(conf_file &side, const std::string &side_file, const std::string &eml,
                IMAPIFolder *folder, const std::string &id) {
  uint32_t rc = outbound::put_submitted(side);
  if (ZV_SUCCEEDED(rc)) rc = side.Save();
  if (ZV_FAILED(rc)) return step(rc, "cf.PutULONG(submitted)");
  if (!id.empty()) {
    SBinary bin{static_cast<ULONG>(id.size()),
                reinterpret_cast<LPBYTE>(const_cast<char *>(id.data()))};
    ENTRYLIST list{1, &bin};
    const HRESULT hr = folder->DeleteMessages(&list, 0, nullptr, 0);
    if (FAILED(hr) && hr != MAPI_E_NOT_FOUND)
      return step(static_cast<uint32_t>(hr), "DeleteMessages");
  }
  zv::remove_file(side_file);
  zv::remove_file(eml);
  return 0;
}

}  // namespace

uint32_t MAPISess::SubmitBccCopy(conf_file &side, const std::string &side_file,
                                 const std::string &eml, const std::string &sender,
                                 const mapiwrap::mpfolder &sent) {
  uint32_t rc = 0;
  func_trace_ret trace(kOp, 1, &rc);
  std::vector<std::string> recipients;
  if (ZV_FAILED(rc = smtpsess::envelope_recipients(side, recipients))) return step(rc, "GetString");
  if (smtpsess::copy_waits_for_its_message(eml, recipients)) {
    jlvl(1, "Bcc copy waits for its message: %s", eml.c_str());
    return rc = 0;
  }
  std::string mark, id;
  if (ZV_SUCCEEDED(outbound::get_store_mark(side, mark)) && !mark.empty()) {
    std::lock_guard<std::mutex> session(session_lock);
    if (ZV_FAILED(rc = mapisync::find_marked(sent.folder, mark, id, kOp))) return rc;
    if (!id.empty() || outbound::is_submitted(side)) {
      jlvl(1, "Submitted by an earlier pass: %s", eml.c_str());
      return rc = finish(side, side_file, eml, sent.folder, id);
    }
  } else {
    ZMSTACK_Clear(3);
  }
  mfmessage mfm(mfmessage::read_file(eml));
  if (!mfm.gmime()) return rc = step(kStepFailed, "mfmessage C-tor");
  nfmessage copy;
  if (ZV_FAILED(rc = mfm.mf2nf(copy))) return step(rc, "mfm.mf2nf");
  copy.recips.clear();
  for (const std::string &address : recipients) copy.recips.push_back({"", address, "SMTP", 3});
  if (mark.empty()) {
    mark = filing::file_name_of(eml);
    uint32_t saved = outbound::put_store_mark(side, mark);
    if (ZV_SUCCEEDED(saved)) saved = side.Save();
    if (ZV_FAILED(saved)) return rc = step(saved, "cf.PutString(storemark)");
  }
  std::lock_guard<std::mutex> session(session_lock);
  mapiwrap::mpmessage m(sent.folder, abook ? abook->book() : nullptr, nullptr);
  if (!m.m_pMessage) return rc = step(kStepFailed, "mpmessage C-tor");
  HRESULT hr = m.nf2mp(&copy);
  if (FAILED(hr)) return rc = step(static_cast<uint32_t>(hr), "mpm.nf2mp");
  if (FAILED(hr = mapisync::set_mark(m.m_pMessage, mark)))
    return rc = step(static_cast<uint32_t>(hr), "SetNamedProp");
  if (FAILED(hr = m.m_pMessage->SubmitMessage(0))) {
    FromOutToFolder("/Drafts", eml, sender);
    return rc = step(static_cast<uint32_t>(hr), "mpm.Submit");
  }
  // Without its entry id the copy is found by its mark at the next pass.
  std::string hex;
  if (FAILED(hr = m.GetEntryID(hex))) return rc = step(static_cast<uint32_t>(hr), "mpm.GetEntryID");
  return rc = finish(side, side_file, eml, sent.folder, mapisync::bytes_of(hex));
}
