#include "backends/sess/smtp_sessions.h"

#include "jlog/jlog.h"
#include "zcom_base.h"

smtp_sessions::~smtp_sessions() {
  for (auto &[account, client] : open_) {
    const ResultCode rc = client->quit();
    if (ZV_FAILED(rc)) {
      jlvl(1, "QUIT at the end of the submit pass failed: 0x%X", rc);
      ZMSTACK_Clear(3);
    }
  }
}

zvcli::SMTPCLI *smtp_sessions::ready(const std::string &account) {
  auto it = open_.find(account);
  if (it == open_.end()) return nullptr;
  zvcli::SMTPCLI *client = it->second.get();
  // A session that failed is left for a new one. Only sessions whose last transaction was
  // completed are kept, so the next MAIL needs no RSET before it.
  if (!client->usable()) {
    client->quit();
    ZMSTACK_Clear(3);
    open_.erase(it);
    return nullptr;
  }
  return client;
}

void smtp_sessions::keep(const std::string &account, std::unique_ptr<zvcli::SMTPCLI> client) {
  open_[account] = std::move(client);
}

void smtp_sessions::drop(const std::string &account) { open_.erase(account); }
