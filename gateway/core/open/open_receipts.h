// Receipts found while a message is opened on the show-results pass are kept in the opening
// context and filed afterwards, with neither the crypto-context lock nor the message's folder
// lock held: filing takes the Sent folder's lock.
#pragma once
#include "core/open/openctx.h"

class CSession;

// Hands every kept receipt text to the sender-side receipt logic and empties the list.
void file_receipts(CSession &session, openctx &ctx);
