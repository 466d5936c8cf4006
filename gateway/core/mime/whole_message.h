// A message a client stored into one of its own mailboxes is kept protected as a package
// whose only part is the client's text, byte for byte: reading it back gives the client the
// very message it stored (every header field, the body's own encoding, the size it was
// told), which a message rebuilt from the neutral form could not.
#pragma once
#include <string>

#include "core/mime/nfmessage.h"

// The name of the one part that carries the stored text.
constexpr char kWholeMessageName[] = "tmr$orig.eml";

// out: plain's header fields and recipients, no body, and one message/rfc822 part named
// kWholeMessageName holding text. 0 or E_OUTOFMEMORY.
uint32_t wrap_whole_message(const nfmessage &plain, const std::string &text, nfmessage &out);

// The stored text when m is such a package opened (no body, that one part and the signature
// records of a signed package only); else null.
const std::string *whole_message_text(const nfmessage &m);
