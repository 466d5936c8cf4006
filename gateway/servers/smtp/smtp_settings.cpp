// The settings a new SMTP connection takes from the loaded configuration.
#include <cctype>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "servers/smtp/smtp_server.h"
#include "zcom_sock.h"

namespace {

std::string lower_ascii(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An account may send when the main file marks it enabled: only then has it a key.
bool account_enabled(const CfgParams &cfg, const std::string &email) {
  if (!cfg.cf || email.empty()) return false;
  uint32_t enabled = 0;
  // A missing key counts as 0.
  return ZV_SUCCEEDED(cfg.cf->GetULONG(email.c_str(), "enabled", &enabled)) && enabled != 0;
}

}  // namespace

bool smtp_sender_listed(const std::set<std::string> &senders, const std::string &address) {
  return senders.count(lower_ascii(address)) != 0;
}

bool smtp_current_settings(smtp_settings &out) {
  cs_lock guard(&gw::g_cs_cfg);
  if (!g_pCfg) {
    ZSOCK_SetStop();
    return false;
  }
  out.hostname = g_pCfg->hostname;
  out.out_folder = g_pCfg->out_folder;
  if (!out.out_folder.empty() && out.out_folder.back() != '/') out.out_folder += '/';
  out.spare_workshop = g_pCfg->spare_workshop();
  out.timeout = g_pCfg->timeout ? g_pCfg->timeout : 15;
  out.limits.msg_size_limit = g_pCfg->msg_size_limit;
  out.senders.clear();
  for (const auto &user : g_pCfg->users)
    if (account_enabled(*g_pCfg, user.email)) out.senders.insert(lower_ascii(user.email));
  return true;
}
