// A loopback TCP connection read line by line (CRLF), for the benchmarks' protocol clients.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class LoopbackLines {
 public:
  explicit LoopbackLines(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~LoopbackLines() { ::close(fd_); }
  LoopbackLines(const LoopbackLines &) = delete;
  LoopbackLines &operator=(const LoopbackLines &) = delete;

  bool connected() const { return connected_; }
  void send(const std::string &text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // The next line without its CRLF; empty when the peer closed.
  std::string line() {
    for (;;) {
      const size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string l = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return l;
      }
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return {};
      buf_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};
