// What the start-up needs from the parts of the program that are linked into it: the
// session types by profile type and the connection procedures of the two local servers.
// The program's main registers them (and the show-results pass, gw::SetShowResPass) before it
// runs the start-up.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "zcom_sock.h"

class CfgParams;
class CSession;

namespace gw {

// Makes the session for a profile type; the caller owns it and reads its status.
using SessionFactory = std::function<CSession *(CfgParams *)>;

// What the start-up does around a session of one profile type besides SyncFolders and
// PrepareUsers.
struct SessionStartup {
  // Prefix of the step names in the start-up's entries ("smtpsess.SyncFolders").
  std::string step_prefix = "smtpsess";
  // Made before the session and destroyed after it (MAPI initialised for the process); a
  // null result ends the start quietly, leaving its entries on the stacks. Empty: nothing.
  std::function<std::shared_ptr<void>()> before;
  // The first start-up step, with its console text ("Getting MAPI stores information ... ")
  // and its step name; empty: none.
  std::function<uint32_t(CSession &)> first_step;
  std::string first_text;
  std::string first_name;
};

// Registers the session of one profile type ("SMTP", "EX"), compared exactly.
void RegisterSessionType(const std::string &profile_type, SessionFactory factory,
                         SessionStartup startup = SessionStartup());
// The factory of a profile type, or an empty one.
SessionFactory FindSessionType(const std::string &profile_type);
// The start-up steps of a registered profile type (the defaults when it is unknown).
SessionStartup FindSessionStartup(const std::string &profile_type);

// The connection procedures of the local IMAP and SMTP listeners.
void SetLocalServerProcs(ZSOCK_ConnectionProc imap, ZSOCK_ConnectionProc smtp);
ZSOCK_ConnectionProc LocalImapProc();
ZSOCK_ConnectionProc LocalSmtpProc();

}  // namespace gw
