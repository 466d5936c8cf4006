// A message a mail client stores in Sent is most often its own copy of a message it has just
// sent through this gateway, which files a copy of its own there: such a copy is dropped
// rather than uploaded, so Sent does not hold the message twice. Any other message (copied
// in from another mailbox, or a copy of mail that never went through this gateway) is kept
// and goes up like a message stored in any other synchronised folder.
#pragma once
#include <string>
#include <string_view>

namespace imap_sync {

// At most this much of a message's start is read for its header (outside input: a file).
constexpr size_t kMaxHeaderScan = 256 * 1024;

// The Message-ID field's value of a message text, unfolded, with outer blanks trimmed; empty
// when the header (up to its first empty line, within kMaxHeaderScan) has none.
std::string message_id(std::string_view text);

// Whether the client's message with this text, stored as side file side in the Sent folder
// sent_folder, copies a message the gateway sent: one of the same Message-ID that Sent holds
// as the gateway's own (filed after sending, or already a server message), or one waiting in
// the outbound queue out_folder. A message without a Message-ID copies nothing.
bool copies_sent_message(const std::string &sent_folder, const std::string &side,
                         const std::string &out_folder, std::string_view text);

}  // namespace imap_sync
