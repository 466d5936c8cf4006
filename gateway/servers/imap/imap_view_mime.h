// A message text split into its MIME entities by byte positions, for the message views of
// FETCH (envelope, body structure, body sections). No I/O: the views point into the text
// they were made from, which must outlive them. Every limit on the input is explicit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Entities nested deeper than this (multiparts and encapsulated messages together) are
// kept as single parts; so are the parts of a message beyond kViewMaxParts.
constexpr int kViewMaxDepth = 64;
constexpr size_t kViewMaxParts = 10000;

struct view_field {
  std::string_view name;  // as written
  std::string_view raw;   // the whole field: name, colon, value and every folded line end
  std::string_view value; // after the colon up to the end of the field (folding kept)
};

using view_params = std::vector<std::pair<std::string, std::string>>;

struct view_entity {
  std::string_view header;  // the header lines, each with its line end, without the blank line
  std::string_view header_block;  // header and the blank line that ends it (when present)
  std::string_view body;
  std::vector<view_field> fields;
  bool has_content_type = false;  // a readable Content-Type field
  std::string type, subtype;      // as written (the defaults when the field is missing)
  view_params params;             // Content-Type parameters, names and values as written
  std::vector<view_entity> parts; // the body parts of a multipart
  std::unique_ptr<view_entity> message;  // the message inside a message/rfc822 body

  bool is_multipart() const;
  bool is_message_rfc822() const;
  bool is_text() const;
  // The last field of that name (case-insensitive), or null.
  const view_field *field(std::string_view name) const;
};

// Splits text into the entity tree (the root is the whole message).
void view_parse(std::string_view text, view_entity &root);

// A field value unfolded: line ends removed, blanks at both ends dropped.
std::string view_unfold(std::string_view value);
// Reads "token/token *(; name=value)" (values may be quoted); false when no type/subtype.
bool view_parse_content_type(std::string_view value, std::string &type, std::string &subtype,
                             view_params &params);
// Reads "token *(; name=value)" as Content-Disposition has it; false when no type.
bool view_parse_disposition(std::string_view value, std::string &type, view_params &params);
// ASCII compare without regard to case.
bool view_equal_nocase(std::string_view a, std::string_view b);
