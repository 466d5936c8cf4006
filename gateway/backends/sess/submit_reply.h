// How the submission reads the SMTP server's refusals: a 4xx reply is a temporary refusal
// (the message stays queued and is tried again), a 5xx reply a permanent one.
#pragma once
#include <cstdint>
#include <string_view>

namespace smtpsess {

enum class Refusal { kNone, kTemporary, kPermanent };

// The kind of refusal a reply text ("451 ...", "550 ...") carries; kNone for 2xx and 3xx.
inline Refusal refusal_of(std::string_view reply) {
  if (reply.empty()) return Refusal::kPermanent;
  if (reply[0] == '2' || reply[0] == '3') return Refusal::kNone;
  return reply[0] == '4' ? Refusal::kTemporary : Refusal::kPermanent;
}

// The kind of refusal a reply to RCPT carries. 552 there means too many recipients for this
// message (RFC 5321 4.5.3.1.10): the same recipient is taken in a later transaction, so it
// counts as a refusal for now, like 452. To MAIL or after the data 552 stays permanent.
inline Refusal recipient_refusal_of(std::string_view reply) {
  if (reply.substr(0, 3) == "552") return Refusal::kTemporary;
  return refusal_of(reply);
}

// What happens to a message whose recipients were all refused: the refusals counted by kind.
// Any temporary refusal keeps it queued; refusals that are all permanent send it back to the
// user (Drafts) at once, as no later pass can succeed.
inline bool all_refusals_permanent(uint32_t temporary, uint32_t permanent) {
  return temporary == 0 && permanent > 0;
}

}  // namespace smtpsess
