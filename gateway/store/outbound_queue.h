// The outbound queue: each message waiting for the submit thread is a pair of files in the
// profile's outbound folder, <name>.eml (the text) and <name>.eml.hdr (sender and
// recipients). The pair counts as queued only once the side file exists and is whole
// (side_file_whole). The local SMTP server writes the side file under its final name, headed
// by a check of the rest of it:
//   [queue]     whole             "<length> <crc>" of everything after this line (decimal
//                                 length, CRC-32 in eight lower-case hex digits)
// Every other writer puts a side file in place whole (write and rename), and every change
// through the put_* calls below drops the check section, since the saved text then differs
// from what the check was made for (the save is whole by its rename).
// Queued by the local SMTP server, the delivery-report writer and the submit pass (Bcc
// copies); read by the submit pass. This module is the only one that knows the side file's
// keys:
//   [Message]   pathname          the message file
//               size              its length in bytes
//               report            1: a delivery report the gateway made
//               bcc_copy          1: a Bcc copy the submit pass queued
//   [addresses] from              the whole MAIL argument ("FROM:<a@b> BODY=8BITMIME")
//               to0 .. to<n-1>    "to:<address>"
//               recipients_total  n
//               protected         the submit pass's send mark: what it decided for the text
//               protected_digest  SHA-256 (hex) of the text the mark was made for
//               hash              the protected package's message hash
//               storemark         the mark of the store message a MAPI submission made for
//                                 it (set before SubmitMessage; a pass killed after the
//                                 submission finds the message by it and does not send again)
//               submitted         1: a MAPI submission of this Bcc copy succeeded (saved
//                                 before its sender's copy is removed from the store, so a
//                                 later pass that finds no copy by the mark does not send
//                                 again)
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class conf_file;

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
  // Queues the written text for env in one durable step: the side file, with its check, is
  // created under its final name, the message and the side file are flushed in one sweep
  // and the folder once. Then the file is closed and stays. A kill before the side file is
  // whole leaves no queued message (the .eml and a side file that is not whole are
  // debris); on failure the side file is removed and the caller discards the file. 0, or
  // the failing step's code (pushed to stack 1 with caller as the function).
  uint32_t queue(const envelope &env, const char *caller);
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

// More recipients than any envelope the local SMTP server takes: a side file that counts
// more is refused by the readers below.
constexpr uint32_t kMaxRecipients = 10000;

// Writes <eml_path>.hdr: [Message] pathname, size (and report = 1 for a delivery report);
// [addresses] from, to0.., recipients_total. 0, or the failing step's code (pushed to stack 1
// with the step's name and caller as the function).
uint32_t write_side_file(const std::string &eml_path, uint32_t size, const envelope &env,
                         bool report = false, const char *caller = "write_side_file");

// Starts the side file of a Bcc copy (not saved): [Message] pathname and the copy mark.
uint32_t put_bcc_copy(conf_file &side_file, const std::string &eml_path);
// [addresses] from (not saved).
uint32_t put_sender(conf_file &side_file, const std::string &from);
// Replaces the recipient list with recipients (bare addresses; not saved). The keys of the
// list it had are removed first.
uint32_t replace_recipients(conf_file &side_file, const std::vector<std::string> &recipients);

// The send mark: [Message] protected, then protected_digest (the first failing read's code).
uint32_t get_send_mark(const conf_file &side_file, uint32_t &mark, std::string &digest);
// Each key of the send mark, the package hash and the size (not saved).
uint32_t put_send_mark(conf_file &side_file, uint32_t mark);
uint32_t put_send_digest(conf_file &side_file, const std::string &digest);
uint32_t put_package_hash(conf_file &side_file, const std::string &hash);
uint32_t put_size(conf_file &side_file, uint32_t size);

// [Message] storemark (see above); put does not save.
uint32_t get_store_mark(const conf_file &side_file, std::string &mark);
uint32_t put_store_mark(conf_file &side_file, const std::string &mark);
// [Message] submitted (see above); put does not save. is_submitted clears stacks 1 and 2
// when the side file has no such key.
uint32_t put_submitted(conf_file &side_file);
bool is_submitted(const conf_file &side_file);

// [Message] pathname: the queued message file.
uint32_t get_message_path(const conf_file &side_file, std::string &eml_path);
// [addresses] from as stored: the whole MAIL argument.
uint32_t get_sender(const conf_file &side_file, std::string &from);
// recipients_total.
uint32_t get_recipient_count(const conf_file &side_file, uint32_t &total);
// The recipients as stored ("to:<address>"), in order. 0, or the failing code with step
// naming the read that failed (nothing pushed); more than kMaxRecipients is ZE_STEP_FAILED.
uint32_t get_recipients(const conf_file &side_file, std::vector<std::string> &values,
                        const char *&step);
// True for a delivery report (stack 1 cleared when the side file has no report key).
bool is_report(const conf_file &side_file);
// True for a Bcc copy (stacks 1 and 2 cleared when the side file has no copy key).
bool is_bcc_copy(const conf_file &side_file);

// What a side file's text proves about itself: kChecked when it starts with the check
// section and the rest has the length and CRC named; kPlain when it does not start with
// the check section (a side file written whole by a rename, or one rewritten since);
// kNotWhole for an empty file, a cut of the check head, or a checked text that does not
// match (cut or damaged).
enum class side_form { kPlain, kChecked, kNotWhole };
side_form side_text_form(std::string_view text);
// Whether the readers of the queue may take the side file: kPlain, or kChecked with its
// message file of the size it names (the two were flushed together before the message was
// accepted). A side file that is not whole is skipped and left alone: it is still being
// written, or a crash cut it before its message was accepted.
bool side_file_whole(const std::string &side_path);
// Removes a side file that is not whole, with its message file (<name>.eml beside
// <name>.eml.hdr), once neither has changed for max_age_s seconds: no writer is at them any
// more. Only a crash before the local server accepted the message leaves such a pair (the
// client had no 250), so nothing accepted is lost. True when both are gone; false when the
// side file is whole, empty, unreadable, younger, or could not be removed.
bool sweep_abandoned(const std::string &side_path, uint32_t max_age_s);
// Drops the check section from side_file: done by every put_* call above, and when the queued
// side file is copied to another name.
void drop_queue_check(conf_file &side_file);

// Queues a whole message at once (the .eml, then its side file) and fills eml_path. On
// failure nothing stays queued.
uint32_t queue_message(const std::string &out_folder, const char *hostname, std::string_view text,
                       const envelope &env, std::string &eml_path);

}  // namespace outbound
