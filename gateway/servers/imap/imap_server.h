// The local IMAP server's entry point: the connection procedure the program registers with
// gw::SetLocalServerProcs and the listener runs on one thread per accepted connection.
#pragma once
#include <cstdint>

#include "servers/imap/imap_session.h"

// The thread procedure of one connection; block is the listener's ConnectionBlock, which this
// thread owns (it closes the socket and frees the block with ZMEM_free).
uint32_t RQIMAP_OnAccept(void *block);

// The settings a new connection takes: from g_pCfg under g_cs_cfg. false (and the stop flag
// set) when there is no configuration.
bool imap_current_settings(imap_settings &out);
