// The save thread of a message appended into a user's own mailbox: protect it in place. APPEND
// has shown it to the IMAP sessions already, so the message is never dropped here: when it
// cannot be protected (or the person cancels) it stays as appended and the failure is logged
// and shown.
#include "servers/imap/protected_save.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "core/crash_dump.h"
#include "core/gateway_texts.h"
#include "core/process_globals.h"
#include "core/shared/cs_lock.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "core/worker_threads.h"
#include "jlog/jlog.h"
#include "store/store_text.h"
#include "zcom.h"

namespace {

constexpr char kFunction[] = "OnSaveToFolder_";
constexpr uint32_t kMissing = 0xFFFFFFFFu;

void push_step(const char *step) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_STEP_FAILED, step, kFunction);
}

// Stack 1 to the event log; the text of stack 2, when there is one, in a message box. No
// lock is held while the box waits for the person.
void report_errors() {
  char *text = nullptr;
  ZMSTACK_Out(3, &text);
  ZMSTACK_Clear(3);
  if (text == nullptr) return;
  jlvl(1, "%s", text);
  ZCOM_MessageBox(nullptr, text, gw::texts::kCaption, ZCOM_MB_ICONERROR | ZCOM_MB_SETFOREGROUND);
  ZMEM_free(text);
}

// True while the appended message is still in its folder: a client may have expunged it
// (its side file renamed) before this thread got the folder.
bool still_stored(gle &entry, const imapmes &record) {
  cs_lock hold(&entry.cs());
  return store_text::exists(record.fname());
}

// APPEND showed the record at once; a message whose file went missing leaves the mailbox
// with its side file.
void forget_record(gle &entry, const imapmes &record) {
  cs_lock hold(&entry.cs());
  entry.ib.erase(record.fname());
  jlvl(4, "pgle->ib.m_messages.size(): %d", static_cast<int>(entry.ib.m_messages.size()));
}

}  // namespace

void OnSaveToFolder_(imapmes *record) {
  uint32_t rc = 0;
  func_trace_ret_line trace(kFunction, 4, &rc);
  std::unique_ptr<imapmes> own(record);
  trace.set_line(__LINE__);
  if (own == nullptr) return;

  const std::string owner = EmailFromPath(own->fname());
  const size_t slash = own->fname().find_last_of("\\/");
  if (slash == std::string::npos) {
    trace.set_line(__LINE__);
    push_step("pim->fname.find_last_of");
    report_errors();
    return;
  }
  const std::string folder = own->fname().substr(0, slash);
  gle::position pos;
  {
    cs_lock registry(&gw::g_cs_glelist);
    pos = gle::find(folder);
    if (!gle_valid(pos)) {
      trace.set_line(__LINE__);
      push_step("mbox_found");
      report_errors();
      return;  // the files stay on disk as APPEND left them
    }
  }

  if (!still_stored(*pos, *own)) {
    trace.set_line(__LINE__);
    return;  // expunged already: nothing is left to protect
  }
  if (owner.empty()) {
    trace.set_line(__LINE__);
    push_step("EmailFromPath");
    rc = ZE_STEP_FAILED;
  } else {
    rc = PlainToProtected(g_pSess, *own, owner);
  }
  if (rc == kMissing) {
    forget_record(*pos, *own);
  } else if (rc != 0) {
    trace.set_line(__LINE__);
    ZMSTACK_Write(1, ZE_FREE_TEXT,
                  (std::string(rc == 1 ? "Saved without protection (cancelled): "
                                       : "Saved without protection: ") +
                   own->pathname())
                      .c_str());
  }
  gw::AddToSynclist(folder);
  report_errors();
}

namespace {

// The thread body of a save already counted among the session's users.
void run_counted(imapmes *record) {
  gw::RunGuarded("OnSaveToFolder", [record] { OnSaveToFolder_(record); });
  --gw::g_session_users;
}

}  // namespace

void OnSaveToFolder(imapmes *record) {
  ++gw::g_session_users;
  run_counted(record);
}

void StartProtectedSave(imapmes *record) {
  ++gw::g_session_users;  // before the thread exists, so shutdown cannot miss it
  try {
    std::thread(run_counted, record).detach();
  } catch (const std::system_error &) {
    jlvl(1, "No save thread: the appended message is protected on the calling thread");
    run_counted(record);
  }
}
