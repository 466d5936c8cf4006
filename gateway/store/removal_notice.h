// The notice of message records leaving a mailbox in memory, for whoever keeps something
// made from a message file (the local IMAP server's read caches) and lives above the store:
// every imapbox::erase tells it the record's message path, whichever thread or module
// removes the message (the client's EXPUNGE, a synchronisation pass, a POP3 removal), so
// nothing made from a message that is gone outlives it.
#pragma once
#include <string>

namespace store_notice {

// Called with the message path of the record removed, under the folder lock of its mailbox;
// it must not take a folder lock or the registry lock. Set once, before any record can be
// erased; null sets none.
using message_removed_fn = void (*)(const std::string &message_path);

void set_message_removed(message_removed_fn fn);
// Tells the notice, when one is set (one atomic load when none is).
void message_removed(const std::string &message_path);

}  // namespace store_notice
