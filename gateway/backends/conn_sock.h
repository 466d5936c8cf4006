// The clients' socket calls: every connect, timed read and timed write of the IMAP, POP3 and
// SMTP clients passes through here to the common functions module's socket layer.
#ifndef ZV_BACKENDS_CONN_SOCK_H
#define ZV_BACKENDS_CONN_SOCK_H

#include <cstddef>
#include <cstdint>

#include "zcom_base.h"

namespace zvcli {

// Bytes moved, or a failure code (code != 0 means failure; bytes is then 0).
struct IoResult {
  std::size_t bytes = 0;
  ResultCode code = 0;
};

// Opens a blocking TCP connection with TCP_NODELAY set; *fd is -1 on failure. Returns 0 or the
// module's code.
ResultCode sock_connect(const char *server, int port, int *fd);
// Waits up to `rounds` one-second rounds for data and receives once into buf (at most room).
IoResult sock_read(int fd, char *buf, std::size_t room, std::uint32_t rounds);
// Writes the whole buffer, each send bounded by `rounds` one-second rounds.
ResultCode sock_write(int fd, const void *data, std::size_t length, std::uint32_t rounds);
// True once the process-wide stop flag is set.
bool stop_requested();
// Shuts down and closes the socket; sets *fd to -1. Nothing for -1.
void sock_close(int *fd);

}  // namespace zvcli

#endif
