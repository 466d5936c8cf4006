// The session object: construction, sending and reading, and the shared handler helpers.
#include <mutex>

#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_session.h"
#include "servers/imap/imap_wire.h"
#include "servers/store/store_text.h"
#include "zcom_base.h"

const char *const kSpecialNames[kSpecialCount] = {"INBOX", "Sent", "Drafts", "Deleted", "Junk"};

thread_imap_ctx::thread_imap_ctx(SOCKET socket, const imap_settings &settings)
    : sock(socket), cfg(settings), selected_pos(g_glelist.end()) {}

thread_imap_ctx::~thread_imap_ctx() = default;

int thread_imap_ctx::send_response(const std::string &text) {
  if (text.size() > 0x7FFFFFFF) return static_cast<int>(0x80070057u);
  jlvl(4, "out: (%s)", imap_log_text(text, 400).c_str());
  const int waits = static_cast<int>(cfg.timeout ? cfg.timeout : 1);
  return ZSOCK_safewrite(sock, text.data(), static_cast<int>(text.size()), waits);
}

int thread_imap_ctx::reply(const imap_command &cmd, const std::string &text) {
  return send_response(cmd.tag + " " + text + "\r\n");
}

int thread_imap_ctx::bad_state(const imap_command &cmd) {
  return reply(cmd, "BAD " + cmd.command + " cannot be issued in this state");
}

int thread_imap_ctx::command_read() {
  char buffer[4096];
  const int waits = static_cast<int>(cfg.timeout ? cfg.timeout : 1);
  const int n = ZSOCK_timeout_read(sock, buffer, sizeof buffer, waits);
  if (n > 0) pending.append(buffer, static_cast<size_t>(n));
  return n;
}

void thread_imap_ctx::unselect() {
  selected.reset();
  selected_pos = g_glelist.end();
  if (state == kImapSelected) state = kImapAuthenticated;
}

const imap_arg *imap_arg_at(const imap_command &cmd, size_t i) {
  return i < cmd.argv.size() ? &cmd.argv[i] : nullptr;
}

bool imap_name_from_client(thread_imap_ctx &ctx, const imap_command &cmd,
                           const std::string &utf7, std::string &name, int *sent) {
  int status = 0;
  name = utf7m_to_host(utf7, status);
  if (status != 0) {
    *sent = ctx.reply(cmd, "NO " + name);
    return false;
  }
  return true;
}
