// A message a mail client stores in Sent is most often its own copy of a message it has just
// sent through this gateway, which files a copy of its own there: such a copy is dropped
// rather than uploaded, so Sent does not hold the message twice. Any other message (copied
// in from another mailbox, or a copy of mail that never went through this gateway) is kept
// and goes up like a message stored in any other synchronised folder.
#pragma once
#include <set>
#include <string>
#include <string_view>

namespace imap_sync {

// At most this much of a message's start is read for its header (outside input: a file).
constexpr size_t kMaxHeaderScan = 256 * 1024;

// The Message-ID field's value of a message text, unfolded, with outer blanks trimmed; empty
// when the header (up to its first empty line, within kMaxHeaderScan) has none.
std::string message_id(std::string_view text);

// The Message-IDs of the messages the gateway sent, as Sent and the outbound queue hold them
// now: the side files of Sent that the gateway filed after sending (they name the sender) or
// that are server messages, and the messages waiting in the outbound queue. Read once, at the
// first question of a pass.
class sent_message_ids {
 public:
  // Whether the client's message file eml copies one of them (its header read as theirs; a
  // message without a Message-ID copies nothing).
  bool copied_by(const std::string &sent_folder, const std::string &out_folder,
                 const std::string &eml);

 private:
  bool read_ = false;
  std::set<std::string> ids_;
};

}  // namespace imap_sync
