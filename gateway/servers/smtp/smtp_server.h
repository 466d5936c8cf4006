// The local SMTP server's entry point: the connection procedure the program registers with
// gw::SetLocalServerProcs (second argument) and the listener runs on one thread per accepted
// connection.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "servers/smtp/smtp_session.h"

// The thread procedure of one connection; block is the listener's ConnectionBlock, which this
// thread owns (it closes the socket and frees the block with ZMEM_free).
uint32_t RQSMTP_OnAccept(void *block);

// What a connection takes from the configuration when it starts.
struct smtp_settings {
  std::string hostname;        // the computer's name, in the queue file names
  std::string out_folder;      // ends with "/"
  std::string spare_workshop;  // where the queue's spare files are made (see keep_spares)
  uint32_t timeout = 15;       // seconds a read may wait
  smtp_limits limits;
  std::set<std::string> senders;  // enabled account addresses, lower case
};

// From g_pCfg under g_cs_cfg: the accounts of the profile whose [<address>] enabled is not 0
// in the main file are the senders. false (and the stop flag set) without a configuration.
bool smtp_current_settings(smtp_settings &out);

// Whether address (any letter case) is one of the senders.
bool smtp_sender_listed(const std::set<std::string> &senders, const std::string &address);
