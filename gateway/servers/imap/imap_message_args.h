// Arguments of STORE, APPEND and COPY: pure functions over the parsed command, no I/O.
// Each returns an empty text when the arguments are good, else the reply text ("BAD ...").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "servers/imap/imap_parser.h"

// An atom as RFC 3501 defines it: printable 7-bit bytes other than ( ) { % * " \\ ] and
// the blank (a keyword is an atom).
bool imap_is_atom(std::string_view text);

// A sequence set (plain form: first character 1-9 or "*") or a uid set (0-9 or "*") that
// the membership tests can read whole.
std::string check_message_set(std::string_view set, bool uid_form);

// A sequence set (read by check_message_set) against a mailbox of count messages: a number
// beyond the last message, and "*" in an empty mailbox, name no message and are refused with
// BAD, as RFC 3501 asks. Empty when every number names a message.
std::string check_sequence_range(std::string_view set, uint32_t count);

// STORE's answer to a keyword the store cannot keep.
inline constexpr char kKeywordsNotKept[] =
    "NO Keywords are not kept in this mailbox: only the flags of PERMANENTFLAGS can be stored";

struct store_args {
  std::string set;
  char sign = 0;        // 0, '+' or '-'
  bool silent = false;  // .SILENT
  uint32_t flags = 0;   // the flags named
};
// STORE set item flags, from the raw argument text; kKeywordsNotKept when the flags are well
// formed but name a keyword the store does not keep.
std::string parse_store_args(std::string_view args, bool uid_form, store_args &out);

struct append_args {
  uint32_t flags = 0;
  bool has_date = false;
  std::string date;           // the date-time as the client sent it, without quotes, with
                              // the month name written as "Mar"
  size_t message_index = 0;   // index of the message in argv
};
// APPEND's arguments behind the mailbox name (argv from index first): [flag list]
// [date-time] message.
std::string parse_append_args(const std::vector<imap_arg> &argv, size_t first, append_args &out);

// True for an IMAP date-time "dd-Mon-yyyy hh:mm:ss +zzzz" (the day may be a blank and one
// digit) naming a real day and time.
bool imap_date_time_valid(std::string_view text);

// A date ("24-mar-2007") or date-time text with its month name written as "Mar": clients may
// write month names in any case, the store and the date reader take the one form. Other
// texts are returned unchanged.
std::string imap_month_canonical(std::string_view date);
