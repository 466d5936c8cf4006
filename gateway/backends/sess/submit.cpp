// Submission of the outbound queue: each queued message is read with its side file,
// protected unless it is a receipt (or was protected by an earlier pass), sent through the
// SMTP server of the sender's account and filed in Sent (a receipt in Deleted when the
// settings ask so), or returned to the user's Drafts when the server refuses it for good or
// the person cancels at the send options.
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backends/sess/protect_ahead.h"
#include "backends/smtpcli.h"
#include "bcc_copies.h"
#include "conf_file.h"
#include "core/cfg_params.h"
#include "core/filing/filing_paths.h"
#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "core/worker_threads.h"
#include "find_handle.h"
#include "fs/file_batch.h"
#include "fs/file_ops.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "smtp_sess.h"
#include "smtp_sess_texts.h"
#include "store/outbound_queue.h"
#include "submit_marker.h"
#include "submit_reply.h"
#include "tmrsmime.h"
#include "zcom.h"

namespace {

using smtpsess::Refusal;

constexpr uint32_t kUserDeclined = 0xE0020013;  // the user declined at the send options
constexpr uint32_t kConnProblems = 0xE06C0003;  // the server could not be reached
constexpr uint32_t kFileNotFound = 0xFFFFFFFF;
constexpr uint32_t kNotifyToDeleted = 0x20;  // [TmrSmime] NotifyFlags: sent receipts to Deleted
constexpr uint32_t kOutputAsk = 0x20;        // [TmrSmime] OutputMessageFlags: ask the person
constexpr char kFunction[] = "SMTPSess::SubmitOneMessage";

bool file_exists(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

void step(uint32_t code, const char *name) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, code, name, kFunction);
}

// One queued message on its way out: what the failure path and the filing need.
class outgoing {
 public:
  // pass: the running submit pass, if any; staging: the protecting thread's batch, in which
  // protection is staged for its commit instead of being made durable at once.
  outgoing(SMTPSess &sess, const std::string &side_file, smtpsess::submit_pass *pass,
           smtpsess::protection_batch *staging)
      : sess_(sess), side_file_(side_file), pass_(pass), staging_(staging) {}

  std::string eml;     // the queued message file
  std::string from;    // the side file's [addresses] from, as written
  std::string sender;  // the envelope sender's address
  bool report = false;

  const std::string &side_file() const { return side_file_; }
  smtpsess::protection_batch *staging_batch() const { return staging_; }
  // Within a pass, moves into mailbox folders and questions to the person are made by one
  // thread at a time; outside a pass the lock is empty.
  std::unique_lock<std::mutex> filing() const {
    return pass_ ? std::unique_lock<std::mutex>(pass_->filing_lock())
                 : std::unique_lock<std::mutex>();
  }
  std::unique_lock<std::mutex> asking() const {
    return pass_ ? std::unique_lock<std::mutex>(pass_->ui_lock()) : std::unique_lock<std::mutex>();
  }

  // The failure path: a connection failure or a temporary refusal leaves the message queued;
  // otherwise a message goes to Drafts with a text for the user, a receipt is dropped.
  uint32_t fail(uint32_t code, const char *step_name, Refusal kind = Refusal::kPermanent,
                const char *user_text = nullptr) {
    if (step_name != nullptr) step(code, step_name);
    if (code == kConnProblems || kind == Refusal::kTemporary) {
      jlvl(1, "Message stays queued: %s", eml.c_str());
      return code;
    }
    if (report) {
      zv::remove_file(eml);
      zv::remove_file(side_file_);
      return code;
    }
    ZMSTACK_Write(ZMSTACK_LOG | ZMSTACK_USER, ZE_FREE_TEXT, smtpsess::texts::kSendFailed);
    if (user_text != nullptr) ZMSTACK_Write(ZMSTACK_USER, ZE_FREE_TEXT, user_text);
    ZMSTACK_Out(ZMSTACK_LOG, nullptr);
    to_drafts();
    return code;
  }

  // The person cancelled at the send options: the message goes back to the sender's Drafts
  // as it was composed, without an error. A move that fails parks it out of the queue.
  void declined() {
    jlvl(1, "Sending cancelled by the user; moved to Drafts: %s", eml.c_str());
    to_drafts();
  }

  // Files a sent message: within a pass on the pass's filing thread, while this thread goes on
  // with the next message (which waits for this filing before its text goes out).
  void sent(const char *target) {
    if (pass_ == nullptr) return file_sent(target);
    pass_->behind().hand([done = *this, target]() mutable {
      done.file_sent(target);
      gw::FlushErrorStacks();  // what a failed filing left on the filing thread's stacks
    });
  }

  // Returns once the filing of the message sent before this one is over: the server is not
  // given this message's text while another sent message is not filed yet.
  void earlier_filed() const {
    if (pass_ != nullptr) pass_->behind().wait();
  }

  // Files a sent message. When the move fails the side file is renamed out of the queue's
  // pattern, so a message that was sent is never sent again.
  void file_sent(const std::string &target) {
    const auto hold = filing();
    if (sess_.FromOutToFolder(target, eml, sender, filed()) || !file_exists(side_file_)) return;
    const std::string kept = side_file_ + ".sent";
    zv::rename_no_replace(side_file_, kept);
    jlvl(1, "Sent message could not be filed in %s; kept as %s", target.c_str(), kept.c_str());
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, ("Sent message could not be filed: " + eml).c_str());
    ZMSTACK_Out(ZMSTACK_LOG, nullptr);
  }

  // Queued files of a copy that has done its job were removed: the removal is made durable
  // before the pass ends (at once outside a pass), so that a power loss does not bring the
  // copy back to be sent a second time.
  void copy_left_queue() const {
    const std::string folder = zv::folder_of(side_file_);
    if (pass_ != nullptr) {
      const auto hold = filing();
      pass_->filed().add_folder(folder);
      return;
    }
    if (const uint32_t rc = zv::sync_folder(folder); rc != 0)
      jlvl(1, "Removal from the outbound folder not flushed: 0x%X", rc);
  }

 private:
  // The account whose Drafts takes the message: the sender's, or the profile's only account
  // when the sender names none (it could not be read, or no account has it). Empty when no
  // account can be chosen.
  std::string drafts_owner() const {
    const CfgParams *cfg = sess_.cfg;
    if (!filing::account_address(cfg, sender).empty()) return sender;
    if (cfg != nullptr && cfg->users.size() == 1) return cfg->users.front().email;
    return std::string();
  }

  // Moves the message into the Drafts of drafts_owner(); a filing that an earlier pass
  // finished before it was stopped is only completed. A move that does not happen is written
  // to the event log: a parked message (side file renamed "<name>.unfiled", out of the
  // queue, so this is said once) or one whose files both stay queued. Never lost.
  void to_drafts() {
    const std::string owner = drafts_owner();
    const auto hold = filing();
    if (!owner.empty() && sess_.QueuedAlreadyFiled(eml, owner)) return;
    if (sess_.FromOutToFolder("/Drafts", eml, owner, filed()) || !file_exists(eml)) return;
    const std::string parked = side_file_ + ".unfiled";
    std::string text;
    if (!file_exists(parked))
      text = "Could not move to Drafts: " + eml;
    else if (owner.empty())
      text = "No account to file the message in Drafts; left in the outbound folder: " + parked;
    else
      text = "Could not move to Drafts; left in the outbound folder: " + parked;
    jlvl(1, "%s", text.c_str());
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, text.c_str());
    ZMSTACK_Out(ZMSTACK_LOG, nullptr);
  }

  // Within a pass the filing's syncs wait for the pass's end.
  zv::PendingSync *filed() const { return pass_ ? &pass_->filed() : nullptr; }

  SMTPSess &sess_;
  std::string side_file_;
  smtpsess::submit_pass *pass_;
  smtpsess::protection_batch *staging_;
};

// A message the server took for some recipients and refused for now (4xx, or 552: too many
// recipients) for others: a copy of the text sent, for those others alone, stays queued and
// goes with a later pass (without being filed; the message itself is). The copy is queued
// before the message leaves the queue; when a kill between the two sends the message again, a
// copy left by the earlier send is replaced, or removed when every recipient took it this time
// (also one cut after its message file, which no pass would ever list).
void keep_for_later(const outgoing &msg, const std::string &text,
                    const std::vector<std::string> &later) {
  const std::string copy = smtpsess::later_copy_path(msg.eml);
  if (later.empty()) {
    // Most often there is none: nothing to remove.
    if (smtpsess::remove_copies({copy})) msg.copy_left_queue();
    return;
  }
  const uint32_t rc = smtpsess::queue_copy(copy, text, msg.from, later, std::string());
  if (ZV_SUCCEEDED(rc)) {
    jlvl(1, "Kept for %zu recipient(s) refused for now: %s", later.size(), copy.c_str());
    return;
  }
  ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT,
                ("Not kept for the recipients refused for now: " + msg.eml).c_str());
  ZMSTACK_Out(ZMSTACK_LOG, nullptr);
}

UserParams *find_account(CfgParams &cfg, const std::string &address) {
  for (UserParams &user : cfg.users)
    if (gw::equal_nocase_1251(user.email, address)) return &user;
  return nullptr;
}

// A [TmrSmime] number (NotifyFlags, OutputMessageFlags) of the main file as read into ccf; a
// missing key counts as 0.
uint32_t smime_flags(const conf_file &ccf, const char *key, uint32_t &flags) {
  flags = 0;
  if (ccf.status < 0) return static_cast<uint32_t>(ccf.status);
  if (ZV_FAILED(ccf.GetULONG("TmrSmime", key, &flags))) {
    flags = 0;
    ZMSTACK_Clear(3);
  }
  return 0;
}

uint32_t smime_flags(const CfgParams &cfg, const char *key, uint32_t &flags) {
  const conf_file ccf(cfg.confpath);
  return smime_flags(ccf, key, flags);
}

// A failed message of a pass: its entries go to the event log and its text for the user,
// if any, to a message box.
void report_failure(uint32_t one) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, one, "SubmitOneMessage", "SMTPSess::Submit");
  char *text = nullptr;
  ZMSTACK_Out(ZMSTACK_LOG | ZMSTACK_USER, &text);
  if (text != nullptr) {
    ZCOM_MessageBox(nullptr, text, smtpsess::texts::kCaption,
                    ZCOM_MB_SETFOREGROUND | ZCOM_MB_ICONERROR);
    ZMEM_free(text);
  }
}

}  // namespace

uint32_t SMTPSess::Submit() {
  uint32_t rc = 0;
  func_trace_ret trace("SMTPSess::Submit", 1, &rc);
  std::vector<std::string> names;
  {
    find_handle fh(cfg->out_folder + "*.hdr");
    if (!fh.found()) {
      jlvl(1, "No messages to submit");
      return rc;
    }
    do {
      if ((fh.data.dwFileAttributes & zv::kFileAttributeDirectory) != 0) continue;
      // A side file still being written (or cut by a crash) waits: the local server asks
      // for another pass once it has accepted the message. One cut long ago goes.
      const std::string side = cfg->out_folder + fh.data.cFileName;
      if (outbound::side_file_whole(side))
        names.push_back(fh.data.cFileName);
      else if (outbound::sweep_abandoned(side, cfg->queue_cut_age))
        jlvl(1, "Side file not whole for long, removed with its message: %s", fh.data.cFileName);
      else
        jlvl(1, "Side file not whole (yet): %s", fh.data.cFileName);
    } while (fh.next());
  }
  // One SMTP session per account for the whole pass; QUIT when the pass ends.
  smtp_sessions sessions;
  submit_sessions_ = &sessions;
  smtpsess::submit_pass pass;
  submit_pass_ = &pass;
  struct forget {
    SMTPSess &s;
    ~forget() { s.submit_sessions_ = nullptr, s.submit_pass_ = nullptr; }
  } forget_pass{*this};
  SendProtected(std::move(names), pass);
  pass.behind().wait();
  // A sent message left the queue when it was filed; the filing is made durable once here.
  if (const uint32_t flushed = pass.filed().flush(); ZV_FAILED(flushed))
    jlvl(1, "Filed messages not flushed: 0x%X", flushed);
  return rc;
}

// Messages are protected on a few threads, each message's mark and protected text made
// durable before it is handed to this thread, which sends it at once. Returns once every
// protecting thread has ended.
void SMTPSess::SendProtected(std::vector<std::string> names, smtpsess::submit_pass &pass) {
  const unsigned threads =
      cfg->submit_threads != 0 ? cfg->submit_threads : smtpsess::default_protect_threads();
  smtpsess::protect_ahead ahead(
      std::move(names), threads,
      [this, &pass](const std::string &name, smtpsess::protection_batch &batch,
                    smtpsess::handed_text &handed) {
        bool sendable = false;
        const uint32_t one = ProtectQueued(cfg->out_folder + name, batch, sendable, handed);
        if (ZV_FAILED(one)) {
          std::lock_guard<std::mutex> hold(pass.ui_lock());
          report_failure(one);
        } else {
          // What a message that stays queued left on this thread's stacks (the submit loop
          // empties only its own thread's stacks after the pass).
          gw::FlushErrorStacks();
        }
        return sendable;
      });
  std::string name;
  smtpsess::handed_text handed;
  while (ahead.next(name, handed)) {
    if (ZSOCK_GetStop()) {
      ahead.stop();
      break;
    }
    std::string sender;
    const uint32_t one = SubmitOneMessage(cfg->out_folder + name, sender, &handed);
    if (ZV_FAILED(one)) {
      std::lock_guard<std::mutex> hold(pass.ui_lock());
      report_failure(one);
    }
  }
}

// A started session for the account: the pass's open one, else a new one (fresh is set).
// 0, or the failure (the message's failure path has run).
static uint32_t open_session(CfgParams &cfg, UserParams &account, outgoing &msg,
                             smtp_sessions *pool, std::unique_ptr<zvcli::SMTPCLI> &own,
                             zvcli::SMTPCLI *&client, bool &fresh) {
  client = pool ? pool->ready(account.email) : nullptr;
  fresh = client == nullptr;
  if (client) return 0;
  ResultCode status = 0;
  own = std::make_unique<zvcli::SMTPCLI>(account.outserver.c_str(), account.outport, cfg.timeout,
                                         nullptr, 0, account.usetlsout.load(), account.auth,
                                         nullptr, status);
  if (status != 0) {
    step(status, "SMTPCLI C-tor");
    return ZE_STEP_FAILED;
  }
  uint32_t rc = own->start(account.username.c_str(), account.password.c_str());
  // A greeting, EHLO or AUTH refused for now (4xx) is tried again like a refused MAIL.
  if (ZV_FAILED(rc))
    return msg.fail(rc, "smtpcli.start",
                    own->refused_for_now() ? Refusal::kTemporary : Refusal::kPermanent);
  account.usetlsout.store(own->m_use_tls);
  client = own.get();
  return 0;
}

// A session kept from the pass's last message that the server closed meanwhile, or that it
// turned away before taking anything of this message (421): the message goes again over a
// new session.
constexpr uint32_t kTryNewSession = 0xE06C00FFu;

static bool turned_away(const zvcli::EnvelopeReplies &replies) {
  return replies.mail != 0 && replies.mail_reply.compare(0, 3, "421") == 0;
}

// The SMTP transaction of one message; the failure path of msg decides what a failure
// means. A session that saw a failure is closed; after a success it stays open in the pool
// (when there is one) for the account's next message, which starts its transaction with MAIL
// without a RSET (a completed transaction needs none). kept: the session carried an earlier
// message; its loss before this message's data gives kTryNewSession, the failure path not run.
// later receives the recipients refused for now (4xx or 552) of a message the others took.
static uint32_t transaction(zvcli::SMTPCLI &client, conf_file &cf, const std::string &text,
                            outgoing &msg, bool kept, std::vector<std::string> &later) {
  later.clear();
  std::vector<std::string> values, addresses;
  const char *read_step = nullptr;
  uint32_t rc = outbound::get_recipients(cf, values, read_step);
  if (ZV_FAILED(rc)) return msg.fail(rc, read_step);
  const uint32_t total = static_cast<uint32_t>(values.size());
  for (const std::string &value : values) {
    addresses.emplace_back();
    rc = ArgToEmail(value, addresses.back());
    if (ZV_FAILED(rc)) return msg.fail(rc, "ArgToEmail");
  }
  zvcli::EnvelopeReplies replies;
  rc = client.envelope(msg.sender, addresses, replies);
  if (kept && (rc == kConnProblems || (rc == 0 && turned_away(replies)))) {
    client.quit();
    ZMSTACK_Clear(3);
    return kTryNewSession;
  }
  if (ZV_FAILED(rc)) return msg.fail(rc, rc == kConnProblems ? nullptr : "rcpt_to");
  if (ZV_FAILED(replies.mail)) {
    client.quit();
    return msg.fail(replies.mail, "mail_from", smtpsess::refusal_of(replies.mail_reply));
  }
  uint32_t permanent = 0;
  std::vector<std::string> refused_for_now;
  for (const zvcli::RefusedRecipient &r : replies.refused) {
    if (smtpsess::recipient_refusal_of(r.reply) == Refusal::kTemporary)
      refused_for_now.push_back(r.address);
    else
      ++permanent;
  }
  if (client.accepted_recipients() == 0) {
    client.quit();
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, "SMTP server rejected all recipients");
    if (smtpsess::all_refusals_permanent(static_cast<uint32_t>(refused_for_now.size()), permanent))
      return msg.fail(ZE_STEP_FAILED, nullptr, Refusal::kPermanent,
                      smtpsess::texts::kAllRecipientsRefused);
    return ZE_STEP_FAILED;  // stays queued
  }
  if (uint32_t(client.accepted_recipients()) < total) {
    ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, "SMTP server rejected some recipients");
    char *dropped = nullptr;
    ZMSTACK_Out(ZMSTACK_LOG | ZMSTACK_USER, &dropped);
    if (dropped != nullptr) ZMEM_free(dropped);
  }
  if (ZV_FAILED(replies.data)) {
    client.quit();
    return msg.fail(replies.data, "send_data", smtpsess::refusal_of(replies.data_reply));
  }
  msg.earlier_filed();
  client.set_message(text.data(), static_cast<uint32_t>(text.size()));
  rc = client.send_data();
  if (ZV_FAILED(rc)) {
    const Refusal kind = smtpsess::refusal_of(client.last_reply());
    if (rc != kConnProblems) client.quit();
    return msg.fail(rc, rc == kConnProblems ? nullptr : "send_data", kind);
  }
  later = std::move(refused_for_now);
  return 0;
}

static uint32_t send_message(CfgParams &cfg, UserParams &account, conf_file &cf,
                             const std::string &text, outgoing &msg, smtp_sessions *pool,
                             std::vector<std::string> &later) {
  std::unique_ptr<zvcli::SMTPCLI> own;
  zvcli::SMTPCLI *client = nullptr;
  bool fresh = false;
  uint32_t rc = open_session(cfg, account, msg, pool, own, client, fresh);
  if (ZV_FAILED(rc)) return rc;
  rc = transaction(*client, cf, text, msg, !fresh, later);
  if (rc == kTryNewSession) {
    pool->drop(account.email);
    rc = open_session(cfg, account, msg, pool, own, client, fresh);
    if (ZV_FAILED(rc)) return rc;
    rc = transaction(*client, cf, text, msg, false, later);
  }
  if (ZV_FAILED(rc) || !client->usable()) {
    if (pool) pool->drop(account.email);  // closed, or to be closed with own
    return rc;
  }
  if (pool) {
    if (own) pool->keep(account.email, std::move(own));
    return 0;
  }
  // The server took the message with its 2xx reply: it is sent whatever QUIT gives.
  rc = client->quit();
  if (ZV_FAILED(rc)) {
    jlvl(1, "QUIT after a sent message failed: 0x%X", rc);
    ZMSTACK_Clear(3);
  }
  return 0;
}

// Marks the queued message protected and puts its protected text in place. The mark is
// durable before the message file is replaced, so a protected text on disk always has its
// mark. The replacement itself needs no folder sync: when a power loss undoes it, the queued
// text no longer matches the mark's digest and the next pass protects it again, as if this
// pass had not run. Within a pass the mark and the text are flushed with the pass's others,
// and the text replaces the message only after that flush.
static uint32_t keep_protected(conf_file &cf, const outgoing &msg, const std::string &shared,
                               const std::string &hash) {
  smtpsess::protection_batch *pass = msg.staging_batch();
  if (pass == nullptr) {
    uint32_t rc = smtpsess::mark_protected(cf, shared, hash);
    if (ZV_SUCCEEDED(rc))
      rc = zv::write_file_atomic(msg.eml, shared, 0600, zv::FileSync::kDataOnly);
    return rc;
  }
  uint32_t rc = smtpsess::put_protected_mark(cf, shared, hash);
  if (ZV_SUCCEEDED(rc)) rc = cf.SaveNoSync();
  if (ZV_FAILED(rc)) return rc;
  pass->marked(msg.side_file());
  return pass->stage_text(msg.eml, shared);
}

// Protects the in-message unless that is not configured or the person chose no protection;
// the protected text then replaces the queued message file, with the mark in the side file
// saved first. The person's answer (no protection, or Cancel) is marked too, so that a
// message that stays queued is not asked about again. An encrypted message with Bcc
// recipients is sent to the To and Cc recipients alone; each Bcc recipient gets a copy of
// its own, queued beside it. Every package is made before anything is queued, so a recipient
// that cannot be encrypted for stops the whole message. text receives what is to be sent.
// 0, kUserDeclined, or the failure path's result.
static uint32_t protect(SMTPSess &sess, const CfgParams &cfg, conf_file &cf, nfmessage &in,
                        std::string &text, outgoing &msg, smtpsess::handed_text *handed) {
  // The main settings file is read once for the whole protection of the message.
  const conf_file settings(cfg.confpath);
  uint32_t output = 0;
  uint32_t rc = smime_flags(settings, "OutputMessageFlags", output);
  if (ZV_FAILED(rc)) return msg.fail(rc, "ccf.GetULONG(OutputMessageFlags)");
  int chosen = 0;
  {
    const auto hold = msg.asking();
    rc = sess.ChooseProtection(chosen, &settings);
  }
  if (rc == kUserDeclined) {
    const uint32_t marked = smtpsess::mark_answer(cf, smtpsess::SendMark::kDeclined, text);
    if (ZV_FAILED(marked)) jlvl(1, "Could not mark the cancelled message: 0x%X", marked);
    return rc;
  }
  if (ZV_FAILED(rc)) return msg.fail(rc, "CreateEncoded");
  if (chosen == 0) {
    // No protection: configured so, or the person's answer, which is kept.
    if ((output & kOutputAsk) != 0) {
      rc = smtpsess::mark_answer(cf, smtpsess::SendMark::kAsIs, text);
      if (ZV_FAILED(rc)) return msg.fail(rc, "Save(hdr)");
    }
    return 0;
  }
  std::vector<std::string> envelope, bcc;
  if ((chosen & MHD_ENCRYPTED_DATA) != 0) {
    rc = smtpsess::envelope_recipients(cf, envelope);
    if (ZV_FAILED(rc)) return msg.fail(rc, "GetString");
    bcc = smtpsess::bcc_recipients(envelope, in);
  }
  // A message that names nobody goes in its Bcc copies; the one filed is the sender's own.
  const std::string shared_for =
      (chosen & MHD_ENCRYPTED_DATA) != 0 ? smtpsess::shared_package_for(in, msg.sender) : "";
  std::string shared, hash;
  rc = smtpsess::protected_text(sess, msg.sender, in, chosen, shared_for, shared, hash, &settings);
  if (ZV_FAILED(rc)) return msg.fail(rc, "CreateEncoded");
  std::vector<std::string> queued;
  const char *failed_step = nullptr;
  rc = smtpsess::split_bcc(sess, msg.sender, msg.from, msg.eml, in, chosen, envelope, bcc, cf,
                           queued, failed_step, &settings);
  if (ZV_FAILED(rc)) return msg.fail(rc, failed_step);
  rc = keep_protected(cf, msg, shared, hash);
  if (ZV_FAILED(rc)) {
    smtpsess::remove_copies(queued);
    return msg.fail(rc, "Save(hdr)");
  }
  text = shared;
  // Staged for the batch's commit: the sending thread gets the text with the digest its mark
  // names, and sends it once the commit has put it in place.
  uint32_t mark = 0;
  if (handed != nullptr && msg.staging_batch() != nullptr &&
      ZV_SUCCEEDED(outbound::get_send_mark(cf, mark, handed->digest)))
    handed->text = text;
  if (!queued.empty()) gw::RequestSubmit();  // the copies go out with the next pass
  return 0;
}

uint32_t SMTPSess::SubmitOneMessage(const std::string &side_file, std::string &sender,
                                    smtpsess::handed_text *handed) {
  bool ready = false;
  return SubmitQueued(side_file, sender, nullptr, ready, handed);
}

uint32_t SMTPSess::ProtectQueued(const std::string &side_file, smtpsess::protection_batch &batch,
                                 bool &ready, smtpsess::handed_text &handed) {
  std::string sender;
  return SubmitQueued(side_file, sender, &batch, ready, &handed);
}

// The queued message's text: the one handed over when the queued file is of its length (its
// batch's commit put it there), else read from the file. digest receives the handed text's
// digest (empty when the text was read). False when the file could not be read.
static bool queued_text(const std::string &eml, smtpsess::handed_text *handed, std::string &text,
                        std::string &digest) {
  struct stat st;
  digest.clear();
  if (handed != nullptr && !handed->text.empty() && zv::stat_path(eml, st) && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) == handed->text.size()) {
    text = std::move(handed->text);
    digest = std::move(handed->digest);
    return true;
  }
  return ZV_SUCCEEDED(zv::read_file_stat(eml, text, st)) && S_ISREG(st.st_mode);
}

uint32_t SMTPSess::SubmitQueued(const std::string &side_file, std::string &sender,
                                smtpsess::protection_batch *protect_only, bool &ready,
                                smtpsess::handed_text *handed) {
  const bool send = protect_only == nullptr;
  uint32_t rc = 0;
  ready = false;
  func_trace_ret_line trace("SMTPSess::SubmitOneMessage", 4, &rc, __LINE__);
  conf_file cf(side_file.c_str());
  if (cf.status < 0) {
    step(rc = static_cast<uint32_t>(cf.status), "conf_file C-tor");
    return rc;
  }
  // Protection within a pass waits for its batch's commit; sending sees it committed.
  outgoing msg(*this, side_file, submit_pass_, protect_only);
  rc = outbound::get_message_path(cf, msg.eml);
  if (ZV_FAILED(rc)) {
    step(rc, "cf.GetString(eml)");
    return rc;
  }
  // One open reads the message (or none, when it was handed over); only a failed read looks
  // whether the file is there at all.
  std::string text, digest;
  if (!queued_text(msg.eml, send ? handed : nullptr, text, digest)) text.clear();
  if (handed != nullptr) handed->clear();
  if (text.empty() && !file_exists(msg.eml)) {
    step(kFileNotFound, "GetFileAttributes[File not found?]");
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, msg.eml.c_str());
    zv::remove_file(side_file);
    return rc = kFileNotFound;
  }
  if (text.empty()) {
    step(ZE_STEP_FAILED, "mfm.AsString");
    ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, msg.eml.c_str());
    return rc = ZI_INFO_TEXT;  // stays queued; nothing to show
  }
  // Read first, so that a receipt that fails at any step is dropped, never filed in Drafts.
  msg.report = outbound::is_report(cf);
  if (outbound::is_bcc_copy(cf)) {
    // Its message may be the one being filed: the copy looks once that filing is over.
    if (send) msg.earlier_filed();
    std::vector<std::string> recipients;
    if (ZV_SUCCEEDED(smtpsess::envelope_recipients(cf, recipients)) &&
        smtpsess::copy_waits_for_its_message(msg.eml, recipients)) {
      jlvl(1, "Bcc copy waits for its message: %s", msg.eml.c_str());
      return rc = 0;  // stays queued
    }
  }

  rc = outbound::get_sender(cf, msg.from);
  if (ZV_FAILED(rc)) return rc = msg.fail(rc, "cf.GetString(from)");
  rc = ArgToEmail(msg.from, msg.sender);
  if (ZV_FAILED(rc)) return rc = msg.fail(rc, "ArgToEmail");

  smtpsess::SendMark mark = msg.report        ? smtpsess::SendMark::kNone
                            : !digest.empty() ? smtpsess::send_mark_of(cf, digest)
                                              : smtpsess::send_mark(cf, text);
  if (!digest.empty() && mark != smtpsess::SendMark::kProtected) {
    // The side file does not name the text handed over: the queued file as it is decides.
    if (!queued_text(msg.eml, nullptr, text, digest)) text.clear();
    if (text.empty()) return rc = ZI_INFO_TEXT;  // stays queued
    mark = smtpsess::send_mark(cf, text);
  }
  // A text this session protected (its mark names this very text) was read whole when it
  // was made; sending it needs nothing from its parts, so it is not parsed again.
  std::optional<mfmessage> mfm;
  nfmessage in;
  if (mark != smtpsess::SendMark::kProtected || msg.sender.empty()) {
    mfm.emplace(text);
    rc = mfm->mf2nf(in);
    if (ZV_FAILED(rc)) return rc = msg.fail(rc, "mfm.mf2nf");
  }
  if (msg.sender.empty()) msg.sender = in.senderaddr;
  // Within a pass the protecting thread looked before it handed the message over; nothing
  // but this pass files a queued message.
  if (!(send && submit_pass_ != nullptr)) {
    if (const auto hold = msg.filing(); QueuedAlreadyFiled(msg.eml, msg.sender)) return rc = 0;
  }

  if (!msg.report) {
    if (mark == smtpsess::SendMark::kNone)
      rc = protect(*this, *cfg, cf, in, text, msg, send ? nullptr : handed);
    if (mark == smtpsess::SendMark::kDeclined || rc == kUserDeclined) {
      msg.declined();
      return rc = 0;
    }
    if (ZV_FAILED(rc)) return rc;
  }
  if (!send) {
    ready = true;
    return rc = 0;
  }

  UserParams *account = find_account(*cfg, msg.sender);
  if (account == nullptr) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, "Sender not found");
    ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, msg.sender.c_str());
    return rc = ZE_STEP_FAILED;
  }
  // A message whose every recipient was Bcc has gone out in the copies alone.
  uint32_t total = 0;
  const bool nobody =
      ZV_SUCCEEDED(outbound::get_recipient_count(cf, total)) && total == 0 && !msg.report;
  std::vector<std::string> later;
  if (!nobody) {
    rc = send_message(*cfg, *account, cf, text, msg, submit_sessions_, later);
    if (ZV_FAILED(rc)) return rc;
  }
  if (!msg.report && !outbound::is_bcc_copy(cf)) keep_for_later(msg, text, later);

  if (sender.empty()) sender = msg.sender;
  if (outbound::is_bcc_copy(cf)) {
    // Recipients of the copy refused for now keep it queued for them alone.
    if (!later.empty()) {
      rc = outbound::replace_recipients(cf, later);
      if (ZV_SUCCEEDED(rc)) rc = cf.Save();
      if (ZV_FAILED(rc)) step(rc, "Save(hdr)");
      return rc;
    }
    // The sender's Sent folder has the shared package; the copy has done its job.
    zv::remove_file(side_file);
    zv::remove_file(msg.eml);
    msg.copy_left_queue();
    return rc = 0;
  }
  uint32_t flags = 0;
  if (msg.report) {
    rc = smime_flags(*cfg, "NotifyFlags", flags);
    if (ZV_FAILED(rc)) step(rc, "ccf.GetULONG(NotifyFlags)");
  }
  msg.sent(msg.report && (flags & kNotifyToDeleted) ? "/Deleted" : "/Sent");
  return rc = 0;
}
