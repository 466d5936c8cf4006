// The gateway program with a probe session: profile type "SMTP" makes a session whose
// start-up steps succeed (or fail, when PROBE_FAIL names the step). Both local servers answer
// each connection with one greeting line and close it; with PROBE_REAL_SERVERS set they are
// the real IMAP and SMTP servers over the users folder, and Submit counts its calls in the
// file PROBE_SUBMITS names.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "core/startup.h"
#include "core/startup_hooks.h"
#include "fs/file_ops.h"
#include "servers/imap/imap_server.h"
#include "servers/imap/show_results.h"
#include "servers/smtp/smtp_server.h"
#include "store/imap_store.h"
#include "zcom.h"

namespace {

class ProbeSession : public CSession {
 public:
  explicit ProbeSession(CfgParams *cfg) : CSession(cfg) {}
  uint32_t SyncFolders() override { return step("SyncFolders"); }
  uint32_t SyncFolder(const std::string &) override { return 0; }
  uint32_t PrepareUsers() override {
    if (uint32_t rc = step("PrepareUsers")) return rc;
    std::vector<std::string> users;
    zv::list_dir_sorted(cfg->users_folder, users);
    for (const auto &u : users)
      if (uint32_t rc = load_user_store(cfg->users_folder + u)) return rc;
    return 0;
  }
  uint32_t Submit() override {
    if (const char *count = std::getenv("PROBE_SUBMITS")) {
      std::string text;
      zv::read_file(count, text);
      zv::write_file_atomic(count, text + "x");
    }
    return 0;
  }

 private:
  static uint32_t step(const char *name) {
    const char *fail = std::getenv("PROBE_FAIL");
    return fail != nullptr && std::strcmp(fail, name) == 0 ? 0xE0640002u : 0u;
  }
};

uint32_t greet(void *block, const char *line, std::atomic<int32_t> &sessions) {
  ++sessions;
  auto *cb = static_cast<ConnectionBlock *>(block);
  ssize_t ignored = ::send(cb->socket, line, std::strlen(line), MSG_NOSIGNAL);
  (void)ignored;
  ::shutdown(cb->socket, SHUT_RDWR);
  ::close(cb->socket);
  ZMEM_free(cb);
  --sessions;
  return 0;
}

uint32_t imap_proc(void *block) { return greet(block, "* OK probe\r\n", gw::g_imap_sessions); }
uint32_t smtp_proc(void *block) { return greet(block, "220 probe\r\n", gw::g_smtp_sessions); }

}  // namespace

int main(int argc, char **argv) {
  gw::RegisterSessionType("SMTP", [](CfgParams *cfg) { return new ProbeSession(cfg); });
  if (std::getenv("PROBE_REAL_SERVERS") != nullptr)
    gw::SetLocalServerProcs(RQIMAP_OnAccept, RQSMTP_OnAccept);
  else
    gw::SetLocalServerProcs(imap_proc, smtp_proc);
  RegisterShowResults();
  return gw::tmrdrq_main(argc, argv);
}
