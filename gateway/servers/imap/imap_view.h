// The structured views of a message that FETCH returns: ENVELOPE and BODY / BODYSTRUCTURE.
// Pure functions over the entity tree of imap_view_mime.h; every string they place in the
// result goes through imap_quote_string (quoted, or a literal when quoting cannot carry it),
// so no header value can end a line of the response.
#pragma once
#include <string>
#include <string_view>

#include "servers/imap/imap_view_mime.h"

// "(date subject from sender reply-to to cc bcc in-reply-to message-id)" of an entity's
// header.
std::string build_envelope(const view_entity &e);
// One address list of the envelope for a field value: "(" addresses ")" or NIL.
std::string envelope_addresses(std::string_view value);
// "(...)" the body structure of an entity; extended adds the extension data
// (BODYSTRUCTURE), without it the form of the BODY item.
std::string build_bodystructure(const view_entity &e, bool extended);
// Lines of a body: its line feeds (a last line without one is not counted).
size_t NumLines(std::string_view body);
// A string, or NIL for none.
std::string view_nstring(const std::string *text);
