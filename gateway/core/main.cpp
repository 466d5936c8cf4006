// The gateway program: the local servers' connection procedures, then the start-up.
#include "servers/imap/imap_server.h"
#include "servers/smtp/smtp_server.h"
#include "startup.h"
#include "startup_hooks.h"

int main(int argc, char **argv) {
  gw::SetLocalServerProcs(RQIMAP_OnAccept, RQSMTP_OnAccept);
  return gw::tmrdrq_main(argc, argv);
}
