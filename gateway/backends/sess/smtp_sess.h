// The session of profile type "SMTP": accounts on ordinary IMAP or POP3 servers, outgoing
// mail through SMTP. One object, made at start-up and kept as g_pSess.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "backends/sess/imap_parking.h"
#include "backends/sess/pop3_oversized.h"
#include "backends/sess/smtp_sessions.h"
#include "backends/sess/submit_pass.h"
#include "core/cfg_params.h"
#include "core/session.h"

class SMTPSess : public CSession {
 public:
  explicit SMTPSess(CfgParams *cfg) : CSession(cfg) { status = 0; }
  ~SMTPSess() override = default;

  uint32_t SyncFolders() override;
  uint32_t SyncFolder(const std::string &local_folder) override;
  uint32_t PrepareUsers() override;
  uint32_t Submit() override;

  // Start-up set-up of one account below its mailbox root (<users folder><email>).
  uint32_t SyncFoldersPop3(const std::string &root, UserParams &user);
  uint32_t SyncFoldersImap(const std::string &root, UserParams &user);
  // One local folder with the account's server: 0, 1168 (nothing to do) or a failure.
  uint32_t SyncFolderPop3(UserParams &user, const std::string &local_folder);
  uint32_t SyncFolderImap(UserParams &user, const std::string &local_folder);
  // One queued message of the outbound folder; sender receives the address used. handed: its
  // protected text as a protecting thread of the pass made it durable, if any.
  uint32_t SubmitOneMessage(const std::string &side_file, std::string &sender,
                            smtpsess::handed_text *handed = nullptr);
  // Removes a folder tree: 0 or a positive system error number.
  static int32_t RemoveFolderTree(const std::string &path);
  // Where the folder mirror leaves its logged-in connection for the folder pass after it.
  imap_parking::lot &parked_imap() { return parked_imap_; }

 private:
  pop3_oversized pop3_oversized_;  // POP3 messages over the size limit in this run
  imap_parking::lot parked_imap_;
  // The first half of SubmitOneMessage: read and protect into batch, no sending. ready is
  // set when the message is still queued and may be sent once batch is committed; handed
  // receives the text protected now.
  uint32_t ProtectQueued(const std::string &side_file, smtpsess::protection_batch &batch,
                         bool &ready, smtpsess::handed_text &handed);
  // Protects the pass's queued messages on other threads and sends each once it is ready.
  void SendProtected(std::vector<std::string> names, smtpsess::submit_pass &pass);
  // protect_only: null to protect (when needed) and send; else protect into that batch.
  // handed: sending, the text handed over (used when the side file's mark names it);
  // protecting, receives the text protected now. May be null.
  uint32_t SubmitQueued(const std::string &side_file, std::string &sender,
                        smtpsess::protection_batch *protect_only, bool &ready,
                        smtpsess::handed_text *handed);

  smtp_sessions *submit_sessions_ = nullptr;      // the SMTP sessions of the running submit pass
  smtpsess::submit_pass *submit_pass_ = nullptr;  // the running pass's unflushed writes
};
