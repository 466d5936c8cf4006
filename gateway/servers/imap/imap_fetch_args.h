// The FETCH argument parser: the argument text in, the set and the list of items out, or the
// text of the BAD reply. No I/O; the whole request is read before any message is answered,
// so a malformed item never leaves half an answer on the wire. Every limit is explicit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kFetchMaxItems = 64;       // items of one FETCH, macros expanded
constexpr size_t kFetchMaxPartDepth = 32;   // numbers of one section path
constexpr size_t kFetchMaxFields = 128;     // field names of one HEADER.FIELDS list
constexpr size_t kFetchMaxFieldName = 256;  // bytes of one field name

// What a BODY[section] names after its part path.
enum class fetch_section_kind { kWhole, kHeader, kFields, kFieldsNot, kMime, kText };

struct fetch_section {
  std::vector<uint32_t> path;  // part numbers, each 1 or more
  fetch_section_kind kind = fetch_section_kind::kWhole;
  std::vector<std::string> fields;  // HEADER.FIELDS (.NOT) names
  std::string text;                 // the section as the client wrote it, for the answer
};

enum class fetch_item_kind {
  kFlags, kInternalDate, kSize, kUid, kEnvelope, kBody, kBodyStructure, kSection,
  kRfc822, kRfc822Header, kRfc822Text
};

struct fetch_item {
  fetch_item_kind kind = fetch_item_kind::kFlags;
  bool peek = false;  // BODY.PEEK[...]: no \Seen
  fetch_section section;
  bool partial = false;
  uint32_t start = 0, count = 0;

  // Whether the item is answered from the message's view (size, envelope, structures, the
  // top-level header) without the text.
  bool needs_view() const;
  // Whether the item needs the message text.
  bool needs_text() const;
  // Whether answering the item sets \Seen.
  bool sets_seen() const;
};

struct fetch_request {
  std::string set;
  std::vector<fetch_item> items;
};

// Reads "set SP (items)" or "set SP item". uid_form: the set may start with 0 (UID FETCH).
// Returns "" on success, else the reply text ("BAD ...").
std::string parse_fetch_args(std::string_view args, bool uid_form, fetch_request &out);
// Reads one section text (what stands between "[" and "]"); "" or the reply text.
std::string parse_fetch_section(std::string_view text, fetch_section &out);
