// Bcc recipients of an encrypted outgoing message. The package that the To and Cc recipients
// share never names a Bcc recipient, so a Bcc recipient cannot open it: each gets a copy of
// its own, encrypted for that recipient (and the sender), queued as a message of its own with
// that recipient alone in its envelope. A copy that was sent is removed, not filed: the
// sender's Sent folder keeps the shared package.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class conf_file;
struct nfmessage;

namespace smtpsess {

// The envelope recipients of a queued message, addresses only. 0 or the failing code
// (nothing pushed).
uint32_t envelope_recipients(const conf_file &side_file, std::vector<std::string> &out);

// Envelope recipients that the message's To and Cc headers do not name (letter case
// ignored): its Bcc recipients, each once, in envelope order.
std::vector<std::string> bcc_recipients(const std::vector<std::string> &envelope,
                                        const nfmessage &message);

// Queues a Bcc copy: the message file copy_eml with text (the protected copy), then its side
// file, saved once, with sender_value as [addresses] from, recipient alone, the copy mark and
// the protected mark for text. 0 or the failing code (pushed); nothing is left queued then.
uint32_t queue_bcc_copy(const std::string &copy_eml, const std::string &text,
                        const std::string &sender_value, const std::string &recipient,
                        const std::string &hash);

}  // namespace smtpsess
