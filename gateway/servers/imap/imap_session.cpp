// The session object: construction, sending and reading, and the shared handler helpers.
#include <algorithm>
#include <mutex>

#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_session.h"
#include "servers/imap/imap_wire.h"
#include "store/store_text.h"
#include "zcom_base.h"
#include "zcom_text.h"

const char *const kSpecialNames[kSpecialCount] = {"INBOX", "Sent", "Drafts", "Deleted", "Junk"};

thread_imap_ctx::thread_imap_ctx(SOCKET socket, const imap_settings &settings)
    : sock(socket), cfg(settings), selected_pos(g_glelist.end()) {}

thread_imap_ctx::~thread_imap_ctx() = default;

int thread_imap_ctx::send_response(std::string_view text) {
  if (text.size() > 0x7FFFFFFF) return static_cast<int>(0x80070057u);
  if (get_jlvl() & 4) jlvl(4, "out: (%s)", imap_trace_text(text, 400).c_str());
  return queue_output(text);
}

int thread_imap_ctx::send_literal_data(std::string_view data) {
  if (data.size() > 0x7FFFFFFF) return static_cast<int>(0x80070057u);
  jlvl(4, "out: (<message data>)");
  return queue_output(data);
}

int thread_imap_ctx::queue_output(std::string_view text) {
  if (out_.size() + text.size() <= kOutputFlushAt) {
    out_ += text;
    return static_cast<int>(text.size());
  }
  int rc = flush_output();
  if (rc < 0) return rc;
  if (text.size() < kOutputFlushAt) {
    out_.assign(text);
    return static_cast<int>(text.size());
  }
  // A large piece (a message body) goes out as it is, without a copy.
  return write_all(text.data(), text.size());
}

int thread_imap_ctx::flush_output() {
  if (out_.empty()) return 0;
  const int rc = write_all(out_.data(), out_.size());
  out_.clear();
  if (out_.capacity() > kOutputFlushAt) out_.shrink_to_fit();
  return rc < 0 ? rc : 0;
}

int thread_imap_ctx::write_all(const char *data, size_t size) {
  const int waits = static_cast<int>(cfg.timeout ? cfg.timeout : 1);
  return ZSOCK_safewrite(sock, data, static_cast<int>(size), waits);
}

int thread_imap_ctx::reply(const imap_command &cmd, const std::string &text) {
  // A status text may carry a client's own name back: it stays one line of visible bytes.
  return send_response(cmd.tag + " " + zcom_safe_text(text, text.size()) + "\r\n");
}

int thread_imap_ctx::bad_state(const imap_command &cmd) {
  return reply(cmd, "BAD " + cmd.command + " cannot be issued in this state");
}

int thread_imap_ctx::command_read() {
  // Whatever is buffered is what the client waits for before it sends more.
  const int flushed = flush_output();
  if (flushed < 0) return flushed;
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
  if (status == 0) return true;
  // A name in raw 8-bit text (a client without modified UTF-7): the conversion's text would
  // name each byte as a code point.
  const bool eight_bit = std::any_of(utf7.begin(), utf7.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  *sent = ctx.reply(cmd, eight_bit ? "NO Mailbox name is not valid modified UTF-7" : "NO " + name);
  return false;
}
