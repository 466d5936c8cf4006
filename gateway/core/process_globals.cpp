/*
 * Defines the process-wide objects; the pointers start null and the sockets as INVALID_SOCKET,
 * which is how "not created yet" is told apart.
 */
#include "process_globals.h"

namespace gw {

char g_confpath[kMaxPath] = {};

std::recursive_mutex g_cs_cfg;
std::recursive_mutex g_cs_userinfo;
std::recursive_mutex g_cs_subscriptions;
std::recursive_mutex g_cs_submit;

SOCKET g_imap_listen = INVALID_SOCKET;
SOCKET g_smtp_listen = INVALID_SOCKET;

std::atomic<int32_t> g_imap_sessions{0};
std::atomic<int32_t> g_smtp_sessions{0};
std::atomic<int32_t> g_session_users{0};

}  // namespace gw

CfgParams *g_pCfg = nullptr;
CSession *g_pSess = nullptr;
