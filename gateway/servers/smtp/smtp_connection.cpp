// One connection of the local SMTP server: greeting, the command loop, the DATA transfer
// into the outbound queue and the end.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "core/crash_dump.h"
#include "core/process_globals.h"
#include "core/shared/func_trace.h"
#include "core/worker_threads.h"
#include "fs/file_ops.h"
#include "fs/spare_files.h"
#include "jlog/jlog.h"
#include "store/outbound_queue.h"
#include "servers/smtp/smtp_command_parser.h"
#include "servers/smtp/smtp_server.h"
#include "zcom_base.h"
#include "zcom_conf.h"
#include "zcom_sock.h"
#include "zcom_text.h"

namespace {

constexpr int kReadPiece = 16384;
// The side file's size key is 32-bit: no message may be larger, with or without a limit.
constexpr uint64_t kHardSizeLimit = 0xFFFFFFFFull;

enum class step { kGoOn, kEnd };

step end_with(uint32_t rc, const char *what) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, what, "RQSMTP_OnAccept_");
  return step::kEnd;
}

struct connection {
  SOCKET s;
  const smtp_settings &settings;
  smtp_session session;
  smtp_line_reader lines;

  int send(const std::string &text) {
    if (text.empty()) return 0;
    jlvl(1, "out: (%s)", zcom_safe_text(text).c_str());
    return ZSOCK_safewrite(s, text.data(), static_cast<int>(text.size()),
                           static_cast<int>(settings.timeout));
  }
  // Reads what the client sent into buf; the count, or a negative result code.
  int read(char *buf) {
    return ZSOCK_timeout_read(s, buf, kReadPiece, static_cast<int>(settings.timeout));
  }
};

// The name of the socket's local address for the greeting and the HELO reply.
bool local_name(SOCKET s, std::string &name) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (::getsockname(s, reinterpret_cast<sockaddr *>(&self), &len) != 0) return false;
  char host[256] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr *>(&self), len, host, sizeof host, nullptr, 0,
                    0) != 0)
    return false;
  name = host;
  len = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr *>(&peer), &len) == 0) {
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    jlvl(1, "Remote IP: %s", dotted);
  }
  return true;
}

// Where a DATA transfer stands while it runs.
struct transfer {
  smtp_data_decoder decoder;
  outbound::message_file file;
  std::string text;  // decoded bytes not yet written
  bool over_limit = false;
  uint32_t write_rc = 0;

  // Writes what was decoded, unless the message is already refused.
  void flush(uint64_t limit) {
    if (!over_limit && decoder.size() > limit) {
      over_limit = true;
      file.discard();
    }
    if (!over_limit && write_rc == 0 && !decoder.bare_line_break()) write_rc = file.write(text);
    text.clear();
  }
};

// Receives the DATA text into a new queue file and queues it. kEnd when the connection must
// end (a "421" line was sent).
step receive_data(connection &c, smtp_data_result &result) {
  func_trace trace("receive_data", 1);
  const uint64_t configured = c.session.limits().msg_size_limit;
  const uint64_t limit = configured && configured < kHardSizeLimit ? configured : kHardSizeLimit;
  transfer t;
  const std::string path =
      outbound::message_path(c.settings.out_folder, c.settings.hostname.c_str(),
                             outbound::next_counter());
  uint32_t rc = t.file.create(path);
  if (rc != 0) {
    c.send("421 Cannot open file " + zcom_safe_text(path) + "\r\n");
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "CreateFile", "receive_data");
    return step::kEnd;
  }
  jlvl(1, "CreateFile: %s", path.c_str());
  // Bytes that came with the DATA line are the start of the text.
  std::string pending = c.lines.take_buffered();
  std::vector<char> buf(kReadPiece);
  for (;;) {
    const size_t used = t.decoder.consume(pending, t.text);
    t.flush(limit);
    if (t.write_rc != 0) {
      c.send("421 Cannot write to file " + zcom_safe_text(path) + "\r\n");
      ZMSTACK_Write(1, ZE_STEP_FAILED, t.write_rc, "WriteFile", "receive_data");
      return step::kEnd;
    }
    if (t.decoder.done()) {
      c.lines.feed(std::string_view(pending).substr(used));  // commands sent after the end
      break;
    }
    const int n = c.read(buf.data());
    if (n < 0) {
      char line[96];
      std::snprintf(line, sizeof line, "421 Error %X while receiving data; bcnt = %llu\r\n",
                    static_cast<unsigned>(n), static_cast<unsigned long long>(t.decoder.size()));
      c.send(line);
      ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(n), "ZSOCK_timeout_read",
                    "receive_data");
      return step::kEnd;
    }
    pending.assign(buf.data(), static_cast<size_t>(n));
  }
  if (t.over_limit) {
    ZMSTACK_Write(1, kSmtpSizeExceeded, static_cast<int>(limit >> 20));
    result = smtp_data_result::kTooBig;
    return step::kGoOn;
  }
  if (t.decoder.bare_line_break()) {
    ZMSTACK_Write(1, kSmtpSyntax);
    result = smtp_data_result::kBareLineBreak;
    return step::kGoOn;
  }
  outbound::envelope env{c.session.sender(), c.session.recipients()};
  if ((rc = t.file.queue(env, "receive_data")) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "queue", "receive_data");
    ZMSTACK_Write(1, kSmtpCannotQueue);
    zv::remove_file(path);
    result = smtp_data_result::kCannotQueue;
    return step::kGoOn;
  }
  gw::RequestSubmit();
  result = smtp_data_result::kStored;
  return step::kGoOn;
}

// Sends a reply and does what the session asks next.
step perform(connection &c, const smtp_step &st, const char *what) {
  int rc = c.send(st.reply);
  if (rc < 0) return end_with(static_cast<uint32_t>(rc), what);
  if (st.next == smtp_next::kClose) return step::kEnd;
  if (st.next != smtp_next::kReceiveData) return step::kGoOn;
  smtp_data_result result = smtp_data_result::kCannotQueue;
  if (receive_data(c, result) == step::kEnd) return end_with(ZE_STEP_FAILED, "receive_data");
  return perform(c, c.session.on_data_end(result), "smtp_rset");
}

// One line from the client, or a refused one, and its reply.
step one_pass(connection &c, std::vector<char> &buf) {
  std::string line;
  switch (c.lines.next(line)) {
    case smtp_line_reader::kLine:
      jlvl(1, "in: (%s)", zcom_safe_text(line).c_str());
      return perform(c, c.session.on_line(line), "out");
    case smtp_line_reader::kTooLong:
      ZMSTACK_Write(1, kSmtpLineTooLong);
      return perform(c, c.session.on_line_too_long(), "out");
    case smtp_line_reader::kBareLf:
      return perform(c, c.session.on_bare_lf(), "out");
    case smtp_line_reader::kNeedMore:
      break;
  }
  const int n = c.read(buf.data());
  if (n < 0 && ZSOCK_GetStop()) return step::kGoOn;  // the loop says goodbye
  if (n < 0) return end_with(static_cast<uint32_t>(n), "command_read");
  c.lines.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
  return step::kGoOn;
}

void RQSMTP_OnAccept_(SOCKET s) {
  func_trace trace("RQSMTP_OnAccept_", 1);
  smtp_settings settings;
  if (!smtp_current_settings(settings)) return;
  // Accepted messages take their two files from spares made ahead of need, and so do the
  // side files' rewrites (the configuration layer's writes).
  zv::keep_spares(settings.out_folder, settings.spare_workshop);
  ZCONF_KeepSpares(settings.out_folder.c_str(), settings.spare_workshop.c_str());
  std::string host;
  const bool named = local_name(s, host);
  const std::set<std::string> &senders = settings.senders;
  connection c{s, settings,
               smtp_session(host, settings.limits,
                            [&senders](const std::string &a) {
                              return smtp_sender_listed(senders, a);
                            }),
               smtp_line_reader()};
  if (!named) {
    c.send("421 Cannot resolve name of local host\r\n");
    end_with(ZE_STEP_FAILED, "ip_init");
    return;
  }
  const int rc = c.send("220 " + host + " Tamrel DRQ SMTP Server Ready\r\n");
  if (rc < 0) {
    end_with(static_cast<uint32_t>(rc), "out");
    return;
  }
  std::vector<char> buf(kReadPiece);
  while (!ZSOCK_GetStop()) {
    if (one_pass(c, buf) == step::kEnd) return;
    ZMSTACK_Clear(2);
  }
  c.send("221 Closing connection due to mail user agent shutdown\r\n");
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
    gw::g_smtp_sessions.fetch_sub(1);
    jlvl(1, "Exit RQSMTP_OnAccept");
  }
};

}  // namespace

uint32_t RQSMTP_OnAccept(void *block) {
  auto *cb = static_cast<ConnectionBlock *>(block);
  gw::g_smtp_sessions.fetch_add(1);
  connection_end end{cb};
  gw::RunGuarded("RQSMTP_OnAccept", [cb] { RQSMTP_OnAccept_(cb->socket); });
  return 0;
}
