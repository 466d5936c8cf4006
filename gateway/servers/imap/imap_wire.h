// The one place where strings are made ready for the wire.
#pragma once
#include <string>
#include <string_view>

// A string as IMAP sends it: an atom when every byte is an atom character (and it is not
// empty or NIL), a quoted string with \" and \\ escaped when it holds only printable 7-bit
// bytes, otherwise a literal {n} CRLF bytes.
std::string imap_quote(std::string_view text);
// Always a quoted string (or a literal when quoting cannot carry it).
std::string imap_quote_string(std::string_view text);
// A response as the debug log shows it: the bytes of every literal ({n} CRLF and n bytes, the
// message text of FETCH) replaced by "<message data>", then made safe for one line and cut
// to max bytes.
std::string imap_trace_text(std::string_view response, size_t max);
