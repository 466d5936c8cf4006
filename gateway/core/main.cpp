// The gateway program: the session types, the local servers' connection procedures and the
// show-results pass, then the start-up.
#include <new>

#include "backends/sess/smtp_sess.h"
#include "servers/imap/imap_server.h"
#include "servers/imap/show_results.h"
#include "servers/smtp/smtp_server.h"
#include "startup.h"
#include "startup_hooks.h"

int main(int argc, char **argv) {
  gw::RegisterSessionType("SMTP", [](CfgParams *cfg) -> CSession * {
    return new (std::nothrow) SMTPSess(cfg);
  });
  gw::SetLocalServerProcs(RQIMAP_OnAccept, RQSMTP_OnAccept);
  RegisterShowResults();
  return gw::tmrdrq_main(argc, argv);
}
