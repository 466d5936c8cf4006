// The outbound queue: each message waiting for the submit thread is a pair of files in the
// profile's outbound folder, <name>.eml (the text) and <name>.eml.hdr (sender and
// recipients). The pair counts as queued only once the side file exists: the .eml is
// written and flushed first, the side file is then replaced into place atomically.
// Writers: the local SMTP server and the delivery-report writer.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Counter in the names of queued messages; shared by every writer of the queue.
extern std::atomic<uint32_t> g_outbound_counter;

namespace outbound {

// The next value of g_outbound_counter (the first is 1).
uint32_t next_counter();

// out_folder + host name + "-<time>-<pid>-<tid>-<counter>.eml", the numbers in lower-case
// hexadecimal without leading zeros.
std::string message_path(const std::string &out_folder, const char *hostname, uint32_t counter);

// Sender and recipients of a queued message. from is the whole MAIL argument; each
// recipient is the bare address. Neither may hold a line break.
struct envelope {
  std::string from;
  std::vector<std::string> to;
};

// A .eml being written. It is created exclusively; unless finished it is deleted when the
// object goes.
class message_file {
 public:
  message_file() = default;
  ~message_file() { discard(); }
  message_file(const message_file &) = delete;
  message_file &operator=(const message_file &) = delete;

  // 0, or the HRESULT of the failure (0x80070050 when the file exists).
  uint32_t create(const std::string &path);
  uint32_t write(std::string_view data);
  // Flushes and closes; the file stays.
  uint32_t finish();
  // Closes (if open) and deletes the file unless finished.
  void discard();
  const std::string &path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  bool finished_ = false;
  std::string path_;
  uint64_t size_ = 0;
};

// Writes <eml_path>.hdr: [Message] pathname, size; [addresses] from, to0.., recipients_total.
// 0, or the failing step's code (pushed to stack 1 with the step's name).
uint32_t write_side_file(const std::string &eml_path, uint32_t size, const envelope &env);

// Queues a whole message at once (the .eml, then its side file) and fills eml_path. On
// failure nothing stays queued.
uint32_t queue_message(const std::string &out_folder, const char *hostname,
                       std::string_view text, const envelope &env, std::string &eml_path);

}  // namespace outbound
