// The text of a BODY[section]: pure, over the entity tree of the message.
#pragma once
#include <string>
#include <string_view>

#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_view_mime.h"

// The entity a part path names (the root for an empty path), or null when there is none.
// A path step below a message/rfc822 part goes into the encapsulated message; part 1 of an
// entity that is not multipart is the entity itself.
const view_entity *section_part(const view_entity &root, const std::vector<uint32_t> &path);
// The text the section names: true with out filled, or false for NIL. whole is the message
// text the root was parsed from.
bool section_text(std::string_view whole, const view_entity &root, const fetch_section &s,
                  std::string &out);
// The header fields named in the list (or, with exclude, those not named), raw lines in the
// header's order, and the blank line that ends them.
std::string header_fields(const view_entity &e, const std::vector<std::string> &names,
                          bool exclude);
