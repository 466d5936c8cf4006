// Bcc recipients of an encrypted outgoing message, for both submission roads (SMTP and MAPI).
// The package that the To and Cc recipients share never names a Bcc recipient, so a Bcc
// recipient cannot open it: each gets a copy of its own, encrypted for that recipient (and
// the sender), queued as a message of its own with that recipient alone in its envelope. A
// copy that was sent leaves no trace in the sender's Sent folder, which keeps the shared
// package.
//
// A message whose copies were queued keeps the other recipients alone in its envelope, so a
// later pass over it makes no copy again. Until that reduced envelope is saved a copy waits:
// a pass killed in between queues the copies again under the same names, and a copy sent
// before that would go twice.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSession;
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
// Envelope recipients that no recipient of the message names, To, Cc or Bcc (letter case
// ignored), each once, in envelope order.
std::vector<std::string> unnamed_recipients(const std::vector<std::string> &envelope,
                                            const nfmessage &message);

// The Bcc recipient whose copy stands for the shared package: the sender when the message
// names no To or Cc recipient (a package needs one recipient besides its sender), else empty
// (the shared package proper).
std::string shared_package_for(const nfmessage &message, const std::string &sender);

// Queues a Bcc copy: the message file copy_eml with text (the protected copy), then its side
// file, saved once, with sender_value as [addresses] from, recipient alone, the copy mark and
// the protected mark for text. 0 or the failing code (pushed); nothing is left queued then.
uint32_t queue_bcc_copy(const std::string &copy_eml, const std::string &text,
                        const std::string &sender_value, const std::string &recipient,
                        const std::string &hash);

// Queues a copy of the text for several recipients, as queue_bcc_copy does for one.
uint32_t queue_copy(const std::string &copy_eml, const std::string &text,
                    const std::string &sender_value, const std::vector<std::string> &recipients,
                    const std::string &hash);

// <folder>/<name>.eml -> <folder>/<name>.bcc<n>.eml, and back ("" for a name that is not a
// copy's).
std::string copy_path(const std::string &eml, size_t n);
// The copy that carries a sent message to the recipients the server refused for now: a copy
// number no Bcc copy takes (one past the most recipients a queued message has), so it waits
// as theirs do while its message is queued with those recipients.
std::string later_copy_path(const std::string &eml);
std::string message_of_copy(const std::string &copy_eml);

// One protected form of in (encode_flags as chosen) as MIME text with its package hash: the
// shared one (bcc_recipient empty) or that Bcc recipient's own copy. The outer header never
// lists Bcc recipients. settings: the main settings file as read for this message (null: read
// by the encoding). 0 or the failing code.
uint32_t protected_text(CSession &sess, const std::string &sender, nfmessage &in, int encode_flags,
                        const std::string &bcc_recipient, std::string &text, std::string &hash,
                        const conf_file *settings = nullptr);

// Makes every copy of bcc first (a recipient that cannot be encrypted for stops it all), then
// queues them beside eml and reduces the recipient list of side_file (not saved) to the other
// envelope recipients. from: the message's [addresses] from. queued gets the copies' paths.
// 0, or the failing code with step naming it; nothing stays queued then. settings as for
// protected_text.
uint32_t split_bcc(CSession &sess, const std::string &sender, const std::string &from,
                   const std::string &eml, nfmessage &in, int encode_flags,
                   const std::vector<std::string> &envelope, const std::vector<std::string> &bcc,
                   conf_file &side_file, std::vector<std::string> &queued, const char *&step,
                   const conf_file *settings = nullptr);

// Removes queued copies, each side file first. True when a file was there and removed.
bool remove_copies(const std::vector<std::string> &copies);

// True while the message a copy was made from is still queued with one of the copy's
// recipients in its envelope: its split was not saved yet, and the copy waits.
bool copy_waits_for_its_message(const std::string &copy_eml,
                                const std::vector<std::string> &recipients);

}  // namespace smtpsess
