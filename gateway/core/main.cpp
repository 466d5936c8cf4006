// The gateway program: the session types, the local servers' connection procedures and the
// show-results pass, then the start-up.
#include <memory>
#include <new>

#include "backends/mapi/mpinit.h"
#include "backends/mapisess/mapi_sess.h"
#include "backends/sess/smtp_sess.h"
#include "core/ui/ui_module.h"
#include "servers/imap/imap_server.h"
#include "servers/imap/show_results.h"
#include "servers/smtp/smtp_server.h"
#include "startup.h"
#include "startup_hooks.h"

// Registers the SMTP and EX session types with their factories, hands over the IMAP and SMTP
// accept procedures and registers the show-results pass, then gives control to tmrdrq_main, whose
// result is the exit code.
int main(int argc, char **argv) {
  gw::ui::LoadAtStartIfDisplay();
  gw::RegisterSessionType("SMTP", [](CfgParams *cfg) -> CSession * {
    return new (std::nothrow) SMTPSess(cfg);
  });
  gw::SessionStartup ex;
  ex.step_prefix = "mapisess";
  // Success hands back shared ownership of the initialisation object; a failed m_hr gives null
  // instead.
  ex.before = []() -> std::shared_ptr<void> {
    auto init = std::make_shared<mapiwrap::mpinit>(MAPI_MULTITHREAD_NOTIFICATIONS);
    return FAILED(init->m_hr) ? nullptr : init;
  };
  ex.first_text = "Getting MAPI stores information ... ";
  ex.first_name = "AssociateUsersWithStores";
  // The cast is unchecked: ex may be registered only with a factory that makes a MAPISess.
  ex.first_step = [](CSession &session) {
    return static_cast<MAPISess &>(session).AssociateUsersWithStores();
  };
  gw::RegisterSessionType(
      "EX", [](CfgParams *cfg) -> CSession * { return new (std::nothrow) MAPISess(cfg); }, ex);
  gw::SetLocalServerProcs(RQIMAP_OnAccept, RQSMTP_OnAccept);
  RegisterShowResults();
  return gw::tmrdrq_main(argc, argv);
}
