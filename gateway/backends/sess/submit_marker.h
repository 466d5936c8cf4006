// The mark a queued message carries once the session has decided what to send for it, so
// that a message that stays queued (server unreachable, recipients refused for now) is not
// decided again on the next pass: never protected twice, the person never asked twice.
//
// The side file (its keys in store/outbound_queue.h) holds the decision (below) and the
// SHA-256 (hex) of the text it was made for. For protected text the side file is saved
// before the message file is replaced (both writes are atomic renames), and the digest must
// match the message file's text: a crash between the two writes leaves the mark with the
// old, plain text, which is then protected again, never sent in the clear as if protected.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class conf_file;

namespace smtpsess {

// What was decided for a queued message's text.
enum class SendMark : uint32_t {
  kNone = 0,       // nothing yet: protect it (or ask the person) first
  kProtected = 1,  // the text is the protected form the session made: send it as it is
  kAsIs = 2,       // the person chose to send it without protection: send it as it is
  kDeclined = 3,   // the person cancelled sending: it goes back to the sender's Drafts
};

// Lower-case hexadecimal SHA-256 of text; empty when the digest cannot be made.
std::string text_digest(std::string_view text);

// True when the side file marks text (the current message file's text) as the protected
// form the session made.
bool is_marked_protected(const conf_file &side_file, std::string_view text);

// The decision the side file records for text; kNone when there is none, or when it was
// made for another text.
SendMark send_mark(const conf_file &side_file, std::string_view text);
// The same for the text whose digest (text_digest) is given.
SendMark send_mark_of(const conf_file &side_file, const std::string &digest);

// Records the person's answer (kAsIs or kDeclined) for text in the side file and saves it:
// 0 or the failing code (nothing pushed).
uint32_t mark_answer(conf_file &side_file, SendMark answer, std::string_view text);

// Puts the mark for protected_text, with its size as the message's [Message] size, into the
// side file and saves it: 0 or the failing code (nothing pushed). A non-empty hash (the
// package's message hash) goes in as [Message] hash: the filed copy in Sent is found by it
// when a receipt arrives.
uint32_t mark_protected(conf_file &side_file, std::string_view protected_text,
                        const std::string &hash = std::string());
// The same keys without saving.
uint32_t put_protected_mark(conf_file &side_file, std::string_view protected_text,
                            const std::string &hash = std::string());

// The X-Message-Hash value of a protected package's header ("2F 4A ..."), or empty when the
// package has none or it is not hexadecimal pairs.
std::string package_hash(std::string_view package);

}  // namespace smtpsess
