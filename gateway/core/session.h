// The abstract session: the one object through which the worker threads reach the mail
// service (`SMTPSess` for profile type "SMTP", `MAPISess` for "EX"), and the session base's
// shared members that open, decode, encode and file messages. Results are the system's
// 32-bit result codes unless said otherwise.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "nfmessage_fwd.h"
#include "store/imap_store.h"

class CfgParams;
class conf_file;
class openctx;
class encdecctx;

class CSession {
 public:
  // Keeps the configuration pointer (not owned).
  explicit CSession(CfgParams *cfg) : cfg(cfg) {}
  CSession(const CSession &) = delete;
  CSession &operator=(const CSession &) = delete;

  // Virtual operations, in this slot order: deleting destructor, SyncFolders, SyncFolder,
  // PrepareUsers, Submit.
  virtual ~CSession() = default;
  // Start-up mirror of every account's folders; a negative result ends the start.
  virtual uint32_t SyncFolders() = 0;
  // Synchronises one local folder with the server; 1168 when nothing was to be done.
  virtual uint32_t SyncFolder(const std::string &local_folder) = 0;
  // Loads every user's folders into the mailbox registry and makes the crypto contexts.
  virtual uint32_t PrepareUsers() = 0;
  // Sends what waits in the outbound folder.
  virtual uint32_t Submit() = 0;

  int32_t status = 0;  // result of construction; negative when it failed
  CfgParams *cfg;      // the loaded configuration, not owned

  // Members of the session base (declared here, defined with the session base).

  // Folder preparation and local filing.
  uint32_t PrepareUser(const std::string &user_root);
  uint32_t PrepareFolder(const std::string &folder);
  uint32_t CreateLocalFolder(const std::string &folder, bool no_attr);
  uint32_t GetUids(const std::string &folder, uint32_t &uid, uint32_t &uid_validity);
  // count uids at once (one write of the folder's attr file): first, first+1, ...
  uint32_t GetUids(const std::string &folder, uint32_t count, uint32_t &first,
                   uint32_t &uid_validity);
  uint32_t GetInputFlags(uint32_t &flags);
  // target is "/Sent", "/Deleted" or "/Drafts"; failures are recorded on stack 1. With
  // pending, the files written and the folders changed are recorded there for the caller to
  // flush (once for many messages) instead of being synced here, and the queued names are
  // removed by that flush, once the filed side file is on disk. True when the message was
  // filed; else it stays in the outbound folder, parked when it could be.
  bool FromOutToFolder(const std::string &target, const std::string &queued_message,
                       const std::string &sender, zv::PendingSync *pending = nullptr);
  // A queued message whose filing was interrupted after it was filed whole (its file has
  // its filed name too, beside the filed side file): the queued names are removed (the filed
  // side file written again first when it is not whole) and the result is true; it must not
  // be sent again.
  bool QueuedAlreadyFiled(const std::string &queued_message, const std::string &sender);
  // Brings a hidden message (its ".hdr.hid" side file) back into its mailbox; pos is the
  // folder's registry entry (the caller holds its folder lock).
  uint32_t restore_message(const std::string &folder, const std::string &hidden_side_file,
                           gle::position pos);
  std::string GetSentFolder(const std::string &path);
  std::string GetDeletedFolder(const std::string &path);

  // Side-file extension of a downloaded message (".hdr", ".hdr.hid", ".hdr.dlt", or empty
  // when the message is not to be filed); *crflags gets the protection flags.
  std::string OnDeliveryExtension(const std::string &folder, uint32_t input_flags,
                                  const char *mime_text, uint32_t *crflags);
  // The same for a message already parsed and converted (converted: the conversion
  // succeeded); the message is not parsed again.
  std::string OnDeliveryExtension(const std::string &folder, uint32_t input_flags,
                                  nfmessage &message, bool converted, uint32_t *crflags);

  // Crypto contexts.
  uint32_t InitCryptoContext(const std::string &email);

  // Outgoing messages.
  // CreateEncoded: ChooseProtection, then EncodeWith the chosen flags.
  uint32_t CreateEncoded(const std::string &sender, nfmessage &in, nfmessage &out);
  // The protection of an outgoing message: encode_flags receives MHD_ENCRYPTED_DATA and/or
  // MHD_SIGNED_DATA from [TmrSmime] OutputMessageFlags, or the person's answer when the
  // settings ask for it. 0, 0xE0020013 (the person cancelled) or a failure (pushed).
  // settings: the main settings file as the caller already read it for this message (null:
  // read here).
  uint32_t ChooseProtection(int &encode_flags, const conf_file *settings = nullptr);
  // The protected form of in with encode_flags; with none, out stays without attachments.
  // A non-empty bcc_recipient makes that Bcc recipient's own copy: the To and Cc recipients
  // are shown, but only bcc_recipient (and the sender) can open it.
  // settings as for ChooseProtection.
  uint32_t EncodeWith(const std::string &sender, nfmessage &in, nfmessage &out, int encode_flags,
                      const std::string &bcc_recipient = std::string(),
                      const conf_file *settings = nullptr);
  uint32_t NFMEncodeMes(encdecctx &codec, nfmessage &message, int attached);

  // Received messages.
  uint32_t CreateDecoded(const std::string &email, nfmessage &in, nfmessage &out, openctx *ctx,
                         int &rewrite_input);
  uint32_t RebuildMes(openctx *ctx, nfmessage &out);

  // Delivery reports.
  uint32_t ReportHeader(nfmessage &received, openctx *ctx);
  uint32_t CryptoProcessReport(encdecctx &codec, nfmessage &report, nfmessage &protected_report);
  uint32_t SaveReport(nfmessage &report, const char *mime_text, uint32_t length);

  // Receipts on the sender's side.
  uint32_t NotifySentMes(openctx *ctx, const std::string &report_text);
  uint32_t ShowNotificationStatus(openctx *ctx, conf_file &side_file);
  uint32_t FindMesInSentfolder(const std::string &folder, const std::string &hash,
                               std::string &found_side_file);
  uint32_t FindNotificationSender(const nfmessage &sent, const std::list<std::string> &addresses);
  uint32_t CreateRecipTable(conf_file &side_file, const nfmessage &sent);
  static std::string RemoveHexSeparators(const std::string &text);
};

// The one session object while it exists; null before and after its life.
extern CSession *g_pSess;
