// SEARCH arguments: the charset and the search keys, read into a tree before any message is
// looked at. Parsing only: no I/O and no message access, so it can be tested and fuzzed on
// its own. Every limit on the client's text is explicit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Deepest nesting of NOT, OR and parenthesised lists.
constexpr size_t kSearchMaxDepth = 32;
// Most keys in one command.
constexpr size_t kSearchMaxKeys = 1000;

// One token of the argument text.
struct search_token {
  enum Kind { kAtom, kString, kOpen, kClose };
  Kind kind = kAtom;
  std::string text;          // atom text, or the string's value (quoted or literal)
  bool blank_before = false;  // a blank stands directly before it
  bool blank_after = false;   // a blank follows directly
  bool at_end = false;       // nothing follows
};

struct search_key {
  enum Kind {
    kAll,          // matches every message
    kFlagSet,      // flags hold every bit of flag
    kFlagClear,    // flags lack the bit of flag
    kNew,          // \Recent and not \Seen
    kOld,          // not \Recent
    kLarger,       // size > number
    kSmaller,      // size < number
    kBefore,       // internal date before day
    kOn,
    kSince,
    kSentBefore,   // Date header's day before day
    kSentOn,
    kSentSince,
    kAddress,      // FROM, TO, CC, BCC: field is the header name
    kHeader,       // HEADER field text
    kSubject,
    kBody,
    kText,
    kSequence,     // set of message numbers
    kUid,          // set of uids
    kNot,          // children[0] does not match
    kOr,           // children[0] or children[1]
    kAnd,          // every child matches (the top level and parenthesised lists)
    kNever,        // a search text that the charset cannot express: matches nothing
  };
  Kind kind = kAll;
  uint32_t flag = 0;
  uint32_t number = 0;
  int64_t day = 0;          // start of the day, Unix time (UTC midnight)
  std::string field;        // header name (lower case for the address keys)
  std::string text;         // search text in windows-1251, or the set text
  std::vector<search_key> children;
};

struct search_request {
  std::string charset;  // as the client wrote it; empty without CHARSET
  search_key keys;      // kAnd of the top-level keys
};

// The result of reading the arguments: ok, or the reply that refuses them ("BAD ...",
// "NO [BADCHARSET] ...").
struct search_parse_result {
  bool ok = false;
  std::string reply;
};

// Splits the raw argument text (literals included as "{n}" CRLF and n bytes) into tokens.
// false with a reply text when the text cannot be read.
bool search_tokenize(std::string_view raw, std::vector<search_token> &tokens,
                     std::string &reply);

// Reads [CHARSET name] and the keys from the raw argument text of SEARCH.
search_parse_result parse_search(std::string_view raw, search_request &out);

// True when the charset name is one SEARCH accepts (case-insensitive).
bool search_charset_known(std::string_view name);
