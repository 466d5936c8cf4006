// One connection of the local IMAP server: greeting, the command loop and the end.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/cfg_params.h"
#include "core/crash_dump.h"
#include "core/process_globals.h"
#include "core/shared/cs_lock.h"
#include "core/shared/func_trace.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_read_cache.h"
#include "servers/imap/imap_server.h"
#include "servers/imap/imap_wire.h"
#include "store/store_text.h"
#include "zcom_base.h"
#include "zcom_text.h"

namespace {

constexpr uint32_t kMaxBadCommands = 20;
constexpr uint32_t kNonAppendLiteral = 8 * 1024;

// The local host's name for the greeting: the name of the socket's local address, or its
// dotted text when no name is known.
bool local_name(SOCKET s, std::string &name) {
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (::getsockname(s, reinterpret_cast<sockaddr *>(&self), &len) != 0) return false;
  char host[256] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr *>(&self), len, host, sizeof host, nullptr, 0,
                    0) != 0)
    return false;
  name = host;
  sockaddr_in peer{};
  len = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr *>(&peer), &len) == 0) {
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    jlvl(4, "Remote IP: %s", dotted);
  }
  return true;
}

imap_parse_limits limits_for(const thread_imap_ctx &ctx) {
  imap_parse_limits l;
  l.max_literal = kNonAppendLiteral;
  l.max_append_literal = ctx.cfg.msg_size_limit ? ctx.cfg.msg_size_limit : 0xFFFFFFFFull;
  return l;
}

enum class step { kGoOn, kEnd };

step end_with(const char *what, int rc) {
  // A client that drops the connection is recorded once, by the socket layer that saw it.
  if (static_cast<uint32_t>(rc) != ZE_SOCK_PEER_CLOSED)
    store_text::push_step(static_cast<uint32_t>(rc), what, "RQIMAP_OnAccept_");
  return step::kEnd;
}

// Runs one parsed command.
step dispatch(thread_imap_ctx &ctx, const imap_command &cmd) {
  const imap_command_def *def = find_imap_command(cmd.command);
  if (!def) {
    ++ctx.bad_commands;
    const int rc = ctx.reply(cmd, "BAD Unknown command");
    return rc < 0 ? end_with("out", rc) : step::kGoOn;
  }
  ctx.bad_commands = 0;
  const int rc = def->handler(ctx, cmd);
  if (rc == -1 && imap_word_equal(cmd.command, "LOGOUT")) return step::kEnd;
  if (rc < 0) return end_with(def->trace, rc);
  return step::kGoOn;
}

// Reads until a whole command is buffered and runs it. refused holds what is still to be
// dropped of a refused command: those bytes are never read as commands.
step one_pass(thread_imap_ctx &ctx, imap_refused &refused) {
  if (ZSOCK_GetStop()) {
    ctx.send_response("* BYE Logging out due to mail user agent shutdown\r\n");
    return step::kEnd;
  }
  const imap_parse_limits limits = limits_for(ctx);
  if (imap_drop_refused(ctx.pending, refused, limits) == imap_drop_status::kClose) {
    ctx.send_response("* BYE Literal too large\r\n");
    return step::kEnd;
  }
  const bool skipping = refused.active();
  imap_command cmd;
  imap_parse_result r;
  size_t need = 0;
  if (!skipping && !ctx.pending.empty()) {
    r = parse_command(ctx.pending, limits, cmd);
    need = r.need;
  }
  if (skipping || ctx.pending.empty() || r.status == imap_parse_status::kNeedMore ||
      r.status == imap_parse_status::kNeedLiteral) {
    if (r.status == imap_parse_status::kNeedLiteral && r.literal_index >= ctx.continuations) {
      ctx.continuations = r.literal_index + 1;
      const int rc = ctx.send_response("+ Ready for additional command text\r\n");
      if (rc < 0) return end_with("out", rc);
    }
    do {
      const int n = ctx.command_read();
      if (n == static_cast<int>(ZE_SOCK_TIMEOUT)) {
        ZMSTACK_Clear(3);
        return step::kGoOn;
      }
      if (n < 0) return end_with("command_read", n);
    } while (ctx.pending.size() < need);
    return step::kGoOn;
  }
  ctx.continuations = 0;
  if (r.status == imap_parse_status::kError) {
    ctx.pending.erase(0, r.consumed);
    refused = imap_refusal(r);
    ++ctx.bad_commands;
    const std::string tag = r.tag.empty() ? "*" : r.tag;
    if (r.close) {
      ctx.send_response(tag + " BAD " + r.error + "\r\n* BYE " + r.error + "\r\n");
      return step::kEnd;
    }
    int rc = ctx.send_response(tag + " BAD " + r.error + "\r\n");
    if (rc < 0) return end_with("out", rc);
  } else {
    jlvl(4, "in: (%s %s)", cmd.tag.c_str(),
         imap_word_equal(cmd.command, "LOGIN") ? "LOGIN ***" : zcom_safe_text(cmd.command).c_str());
    ctx.pending.erase(0, r.consumed);
    if (dispatch(ctx, cmd) == step::kEnd) return step::kEnd;
  }
  ZMSTACK_Clear(2);
  ZMSTACK_Out(1, nullptr);
  if (ctx.bad_commands >= kMaxBadCommands) {
    ctx.send_response("* BYE Too many invalid commands\r\n");
    return step::kEnd;
  }
  // The command's answer goes out whole before the next command is looked at.
  const int flushed = ctx.flush_output();
  if (flushed < 0) return end_with("out", flushed);
  return step::kGoOn;
}

void RQIMAP_OnAccept_(SOCKET s) {
  func_trace trace("RQIMAP_OnAccept_", 1);
  imap_settings settings;
  if (!imap_current_settings(settings)) return;
  thread_imap_ctx ctx(s, settings);
  std::string host;
  if (!local_name(s, host)) {
    ctx.send_response("* NO Cannot resolve name of local host\r\n");
    store_text::push_step(0xE0640002u, "ip_init", "RQIMAP_OnAccept_");
    return;
  }
  const int rc = ctx.send_response("* OK " + host + " Tamrel DRQ IMAP Server Ready\r\n");
  if (rc < 0) {
    end_with("out", rc);
    return;
  }
  ctx.state = kImapNotAuthenticated;
  imap_refused refused;
  while (one_pass(ctx, refused) == step::kGoOn) {
  }
  // The last answer (LOGOUT's, a BYE) before the connection closes; a failure changes
  // nothing any more.
  ctx.flush_output();
}

// Ends the connection on every way out, the exceptional one included.
struct connection_end {
  ConnectionBlock *block;
  ~connection_end() {
    if (block->socket != INVALID_SOCKET) {
      ::shutdown(block->socket, SHUT_RDWR);
      ::close(block->socket);
    }
    ZMEM_free(block);
    ZMSTACK_Clear(2);
    ZMSTACK_Out(1, nullptr);
    gw::g_imap_sessions.fetch_sub(1);
    jlvl(1, "Exit RQIMAP_OnAccept");
  }
};

}  // namespace

bool imap_current_settings(imap_settings &out) {
  cs_lock guard(&gw::g_cs_cfg);
  if (!g_pCfg) {
    ZSOCK_SetStop();
    return false;
  }
  out.users_folder = g_pCfg->users_folder;
  if (!out.users_folder.empty() && out.users_folder.back() != '/') out.users_folder += '/';
  out.timeout = g_pCfg->timeout ? g_pCfg->timeout : 15;
  out.msg_size_limit = g_pCfg->msg_size_limit;
  out.hostname = g_pCfg->hostname;
  set_read_cache_bounds(size_t(g_pCfg->view_cache_mb) << 20, size_t(g_pCfg->text_cache_mb) << 20);
  return true;
}

uint32_t RQIMAP_OnAccept(void *block) {
  auto *cb = static_cast<ConnectionBlock *>(block);
  gw::g_imap_sessions.fetch_add(1);
  connection_end end{cb};
  gw::RunGuarded("RQIMAP_OnAccept", [cb] { RQIMAP_OnAccept_(cb->socket); });
  return 0;
}
