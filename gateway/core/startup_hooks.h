// What the start-up needs from the parts of the program that are linked into it: the
// session types by profile type and the connection procedures of the two local servers.
// The program's main registers them (and the show-results pass, gw::SetShowResPass) before it
// runs the start-up.
#pragma once
#include <functional>
#include <string>

#include "zcom_sock.h"

class CfgParams;
class CSession;

namespace gw {

// Makes the session for a profile type; the caller owns it and reads its status.
using SessionFactory = std::function<CSession *(CfgParams *)>;

// Registers the session of one profile type ("SMTP", "EX"), compared exactly.
void RegisterSessionType(const std::string &profile_type, SessionFactory factory);
// The factory of a profile type, or an empty one.
SessionFactory FindSessionType(const std::string &profile_type);

// The connection procedures of the local IMAP and SMTP listeners.
void SetLocalServerProcs(ZSOCK_ConnectionProc imap, ZSOCK_ConnectionProc smtp);
ZSOCK_ConnectionProc LocalImapProc();
ZSOCK_ConnectionProc LocalSmtpProc();

}  // namespace gw
