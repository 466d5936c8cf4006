// Process-wide objects of the gateway program, created and destroyed by start-up and
// shutdown. The four critical sections are created in the order declared here and deleted in
// reverse; the lock order between them is the one of the declarations' comments. The mailbox
// registry's lock, gw::g_cs_glelist, belongs to the store (store/imap_store.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "zcom_sock.h"

class CfgParams;
class CSession;

namespace gw {

constexpr size_t kMaxPath = 260;

// Full path of the main configuration file.
extern char g_confpath[kMaxPath];

extern std::recursive_mutex g_cs_cfg;            // reading g_pCfg in connection threads
extern std::recursive_mutex g_cs_userinfo;       // the IMAP user file
extern std::recursive_mutex g_cs_subscriptions;  // subscriptions; taken before g_cs_userinfo
extern std::recursive_mutex g_cs_submit;         // the submit request flag

// Listening sockets of the local servers; INVALID_SOCKET while none is open.
extern SOCKET g_imap_listen;
extern SOCKET g_smtp_listen;

// Open connections of each local server.
extern std::atomic<int32_t> g_imap_sessions;
extern std::atomic<int32_t> g_smtp_sessions;

// Threads that use the session beside the three worker threads (save threads of appended
// messages): shutdown waits until none is running.
extern std::atomic<int32_t> g_session_users;

}  // namespace gw

extern CfgParams *g_pCfg;
extern CSession *g_pSess;
