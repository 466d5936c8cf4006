// Opening of a stored received message: `InProc` runs for every IMAP read of a message's
// content (archive flag off: decode only) and for every show-results pass (archive flag on:
// first-open steps, result dialogs, receipts, rewrite of the stored message, delivery report).
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "core/crypto/encdecctx.h"
#include "core/mime/nfmessage.h"
#include "store/imap_store.h"

class CSession;

struct openctx {
  // The session the opening decodes, files receipts and sends reports with (not owned). The
  // opening's entry (InProc, the show-results pass) sets it from the one session object.
  CSession *session = nullptr;
  int32_t processed = 0;      // [Message] archived as read at the first-open step
  int32_t report = 0;         // 1 when the message is a delivery report
  int32_t archive = 0;        // non-zero on the show-results pass
  int32_t decode_attempted = 0;
  imapmes *record = nullptr;  // not owned
  nfmessage message;          // the stored message, neutral form
  encdecctx codec;
  std::string sender_name, sender_address, sender_type;  // outer From
  std::string inner_name, inner_address, inner_type;     // From inside the decoded message
  char hash[128] = {};        // "X-Message-Hash" text as the decoder found it
  // The show-results pass: the item's folder lock, held once by showres_read_file. It is let
  // go while a dialog waits for the person and while receipts are filed in Sent, and taken
  // again afterwards. Null on the IMAP read pass (nothing waits for a person there).
  std::recursive_mutex *folder_lock = nullptr;
  // Set when the message's side file was gone after the folder lock was taken again: the
  // message was hidden, moved or expunged meanwhile, so it is not written back.
  bool message_gone = false;
  // Receipt texts found inside a decoded message; filed once the crypto-context lock is free.
  std::list<std::string> receipts;

  openctx() = default;
  openctx(const openctx &) = delete;
  openctx &operator=(const openctx &) = delete;
  ~openctx();  // destroys the codec under its crypto context's lock
};

// text: stored MIME text (replaced when the show-results pass rewrote it); decoded: cleartext
// MIME of a protected message that could be opened, else empty.
uint32_t InProc(std::string &text, std::string &decoded, imapmes *record, int32_t archive);
uint32_t OnOpen(openctx &ctx, std::string &text, std::string &decoded, imapmes *record);

// One item of the show-results queue.
struct shresitem {
  std::string folder;  // mailbox folder path
  imapmes record;      // copy, with the new flags (and new uid after a renewal)
};
// The show-results pass of one queued message (takes the item's folder lock).
uint32_t showres_read_file(const shresitem &item);
