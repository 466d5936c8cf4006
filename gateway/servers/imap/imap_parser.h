// The IMAP command parser: bytes in, one command (or "need more" / an error) out. It does no
// I/O: the connection loop feeds it what it has read and acts on the result, so it can be
// tested byte by byte and fuzzed.
//
// A command line is: tag SP command [SP arguments] CRLF. Arguments are atoms (up to the next
// blank, with blanks inside "[...]" kept, for FETCH section specs), quoted strings (with the
// \" and \\ escapes) and literals {n} CRLF followed by n bytes. Every limit is explicit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct imap_arg {
  enum Kind { kAtom, kQuoted, kLiteral };
  Kind kind = kAtom;
  std::string text;  // the value: atom text, unescaped quoted text or literal bytes
};

// One parsed command.
struct imap_command {
  std::string tag;
  std::string command;         // the command word as the client wrote it
  std::string args;            // the raw argument text after the command word (literal
                               // markers and data included), without the final CRLF
  std::vector<imap_arg> argv;  // the arguments in order
};

struct imap_parse_limits {
  size_t max_line = 8192;                   // bytes of a line outside literals
  size_t max_args = 512;                    // arguments of one command
  uint64_t max_literal = 8192;              // a literal of any command but APPEND
  uint64_t max_append_literal = 20u << 20;  // a literal of APPEND (the message size limit)
  // A refused literal the client sends without waiting ({n+}) is dropped unread up to this
  // size; a larger one ends the connection.
  uint64_t max_skipped_literal = 64u << 20;
};

enum class imap_parse_status {
  kComplete,     // out holds the command; consumed bytes belong to it
  kNeedMore,     // read more and call again with the whole buffer (need: minimum size)
  kNeedLiteral,  // a synchronising literal waits for its data: send the continuation for
                 // literal_index when not sent yet, then read until the buffer holds need
  kError         // a malformed command: reply BAD (tagged when tag is set) and drop
                 // consumed bytes; with skip_line the rest of the line is still to come and
                 // must be dropped up to and including the next LF; with skip_literal
                 // that many bytes of a refused literal come first
};

struct imap_parse_result {
  imap_parse_status status = imap_parse_status::kNeedMore;
  size_t consumed = 0;
  size_t need = 0;
  size_t literal_index = 0;
  bool skip_line = false;
  uint64_t skip_literal = 0;  // bytes of a refused {n+} literal that follow consumed
  bool close = false;         // the refused literal is too large to drop: BYE and close
  std::string tag;    // the tag, when one could be read
  std::string error;  // text of the BAD reply
};

// Parses the first command of buffer.
imap_parse_result parse_command(std::string_view buffer, const imap_parse_limits &limits,
                                imap_command &out);

// What is left to drop of a refused command: the bytes of a literal that the client sends
// without waiting, then the rest of the command line (which may announce another one).
struct imap_refused {
  uint64_t literal = 0;
  bool line = false;
  std::string tail;  // the last bytes of the line being dropped
  bool active() const { return literal != 0 || line; }
};

enum class imap_drop_status { kDone, kNeedMore, kClose };

// The refusal of a parse result (kError) as what is left to drop.
imap_refused imap_refusal(const imap_parse_result &r);
// Drops from the front of pending what state says is left of a refused command. kNeedMore:
// pending was used up, call again with more bytes; kClose: the line announced a literal
// larger than limits.max_skipped_literal.
imap_drop_status imap_drop_refused(std::string &pending, imap_refused &state,
                                   const imap_parse_limits &limits);

// Case-insensitive compare of ASCII words (command words, item names).
bool imap_word_equal(std::string_view a, std::string_view b);
