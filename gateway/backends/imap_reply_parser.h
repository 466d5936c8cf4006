// Pure parsers of IMAP server replies for the IMAP client: bytes in, result out; no I/O.
// Literals ("{n}" CRLF and n bytes) are honoured everywhere: their bytes never end a reply,
// never start a response and are never mistaken for syntax.
#ifndef ZV_BACKENDS_IMAP_REPLY_PARSER_H
#define ZV_BACKENDS_IMAP_REPLY_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zcom_base.h"

namespace zvcli {

// State of an incremental scan of one tagged reply; keep it between calls on growing data.
struct ImapScanState {
  std::size_t pos = 0;            // next byte to look at
  std::size_t line_start = 0;     // start of the current line segment
  std::uint64_t literal_left = 0; // literal bytes still to skip
  bool at_response_start = true;  // the current segment starts a response line
};

enum class ImapScanStatus {
  kNeedMore,   // read more and call again with the longer data
  kComplete,   // the tagged completion line ends at `end`
  kTooLarge,   // an announced literal or the data pass the byte cap
  kBadLiteral, // a literal size that is not a number or overflows
};

struct ImapScanResult {
  ImapScanStatus status = ImapScanStatus::kNeedMore;
  std::size_t end = 0;  // with kComplete: bytes of the reply, completion line included
  bool ok = false;      // with kComplete: the completion says "OK"
  bool tagged = false;  // with kComplete: the line is the completion of the tag
};

// Scans data (the reply from its first byte) for the completion line of `tag` (compared
// without regard to case, followed by a space). A line is a completion only where a response
// starts, never inside literal data. cap bounds the whole reply: a literal whose announced
// size would pass it gives kTooLarge before any of its bytes are needed.
ImapScanResult imap_scan_reply(std::string_view data, std::string_view tag, ImapScanState &st,
                               std::uint64_t cap);
// The same, but completes at the end of the first whole response (its CRLF, literals
// skipped): untagged, or the completion of tag (tagged set). Use a fresh state per response.
ImapScanResult imap_scan_response(std::string_view data, std::string_view tag,
                                  ImapScanState &st, std::uint64_t cap);

// Splits a whole reply into its untagged responses ("*" ... without the final CRLF; literal
// bytes stay inside). 0xE0640002 when the reply does not begin with "*".
ResultCode get_untagged_responses(std::string_view reply, std::string_view tag,
                                  std::vector<std::string> &out);

// Whether a reply announces the capability: in a "* CAPABILITY" response or a
// "[CAPABILITY ...]" response code (names compared without regard to case).
bool imap_reply_has_capability(std::string_view reply, std::string_view name);

// The [APPENDUID validity uid-set] code of an APPEND completion line ("<tag> OK [APPENDUID
// 38505 3955] ..."): the uids of the appended messages in the order they were sent, ranges
// ("4:6") taken in ascending order. False, with nothing given, when the line is not an OK, has
// no such code, has a malformed one, a zero, or more than `limit` uids.
bool imap_append_uids(std::string_view completion, std::uint32_t &validity,
                      std::vector<std::uint32_t> &uids, std::size_t limit);

struct ImapListEntry {
  std::string attributes;  // between the parentheses
  std::string delimiter;   // the quoted character, or "NIL"
  std::string name;        // literal bytes, unquoted text, or the rest of the line
};

// Parses "(attributes) delimiter name" (the text after "* LIST "). 0 or 0xE0640002, the
// reason pushed as a free text.
ResultCode ParseTriple(std::string_view line, ImapListEntry &entry);
// Every "* LIST " response (any case) into entries; other responses are skipped.
ResultCode parse_list_responses(const std::vector<std::string> &untagged,
                                std::vector<ImapListEntry> &out);
// The count of the first "* n EXISTS" response (any case), or 0xFFFFFFFF.
std::uint32_t get_exists(const std::vector<std::string> &untagged);
// The value of one item of a "* n FETCH (...)" response: literal bytes, unquoted text, the
// inside of a parenthesised list, or an atom. value stays untouched when the response is not
// a FETCH response or lacks the item. Item names are compared without regard to case.
void parse_fetch_response(std::string_view response, std::string_view item, std::string &value);

// Reads "{digits}" or "{digits+}" at the end of a line segment (CRLF already removed).
// Returns true and the size when the segment ends with a well-formed literal announcement.
bool imap_literal_at_end(std::string_view segment, std::uint64_t &size, bool &bad);

// How a string goes onto the wire: as an atom, a quoted string, or a literal.
enum class ImapStringForm { kAtom, kQuoted, kLiteral };
// The one place that quotes strings for the wire. For kQuoted, out is the quoted string; for
// kAtom, the text itself; for kLiteral, out is "{n}" (the caller sends CRLF, waits for the
// continuation and then sends the bytes). allow_atom: an atom may be used.
ImapStringForm imap_quote(std::string_view text, bool allow_atom, std::string &out);
// A mailbox argument: a well-formed quoted string passes as it is, else imap_quote.
ImapStringForm imap_mailbox_arg(std::string_view name, std::string &out);

}  // namespace zvcli

#endif
