// Protected save of messages appended into a user's own mailboxes (not the five special
// folders): a thread per message encodes the stored plain text for its owner and replaces it.
#pragma once
#include <cstdint>
#include <string>

#include "store/imap_store.h"

class CSession;

// Thread entry: takes ownership of record (heap copy made by APPEND). Counts itself among
// the session's users (gw::g_session_users) while it runs.
void OnSaveToFolder(imapmes *record);
// Starts the save thread of one appended message (detached), counted among the session's
// users before it starts so that shutdown waits for it. Takes ownership of record.
void StartProtectedSave(imapmes *record);
void OnSaveToFolder_(imapmes *record);
// Protects the stored message with session's protection for owner. 0 protected or left as
// it is; 1 the user cancelled; 0xFFFFFFFF when the message is gone (expunged by another
// session before or during the save: nothing pushed, nothing written back; or a side file
// naming no message, pushed and removed); else the failure code (ZE_STEP_FAILED without a
// session).
uint32_t PlainToProtected(CSession *session, const imapmes &record, const std::string &owner);
