/*
 * Finds the bytes that a BODY[section] names in an entity tree parsed beforehand. section_text has
 * section_part walk the path, then chooses by kind between the whole text, a part's body or
 * header, and the header, text or selected fields of a message. A path that leads nowhere gives
 * false, and so does a request for message header or text on a part that holds no message.
 */
#include "servers/imap/imap_view_section.h"

namespace {

bool named(std::string_view name, const std::vector<std::string> &names) {
  for (const auto &n : names)
    if (view_equal_nocase(name, n)) return true;
  return false;
}

// The message whose header and text HEADER / TEXT name: the root itself, or the
// encapsulated message of a message/rfc822 part; null for any other part.
const view_entity *message_of(const view_entity &e, bool root) {
  if (root) return &e;
  return e.is_message_rfc822() ? e.message.get() : nullptr;
}

}  // namespace

const view_entity *section_part(const view_entity &root, const std::vector<uint32_t> &path) {
  const view_entity *cur = &root;
  bool message = true;  // cur is a message: the root or an encapsulated one
  // The flag tells a message from a part that merely contains one. If part 2 is a message/rfc822
  // holding plain text, path 2.1 enters the message and stays on it, while 2.1.1 gives null
  // because the flag is down again.
  for (uint32_t n : path) {
    if (!message && cur->is_message_rfc822() && cur->message) {
      cur = cur->message.get();
      message = true;
    }
    if (cur->is_multipart()) {
      // Parts count from 1; without the test for 0 the index n - 1 would wrap.
      if (n == 0 || n > cur->parts.size()) return nullptr;
      cur = &cur->parts[n - 1];
    } else if (n != 1 || !message) {
      return nullptr;
    }
    message = false;
  }
  return cur;
}

std::string header_fields(const view_entity &e, const std::vector<std::string> &names,
                          bool exclude) {
  std::string out;
  for (const auto &f : e.fields) {
    // Without exclude this skips fields not in the list, with it those that are.
    if (named(f.name, names) == exclude) continue;
    out.append(f.raw);
    // A field cut off by the end of the text has no line end of its own.
    if (out.empty() || out.back() != '\n') out += "\r\n";
  }
  return out + "\r\n";
}

bool section_text(std::string_view whole, const view_entity &root, const fetch_section &s,
                  std::string &out) {
  const view_entity *part = section_part(root, s.path);
  if (!part) return false;
  const bool at_root = s.path.empty();
  switch (s.kind) {
    case fetch_section_kind::kWhole:
      if (at_root) out.assign(whole);
      else out.assign(part->body);
      return true;
    case fetch_section_kind::kMime:
      out.assign(part->header);
      out += "\r\n";
      return true;
    default:
      break;
  }
  const view_entity *msg = message_of(*part, at_root);
  if (!msg) return false;
  if (s.kind == fetch_section_kind::kHeader) out.assign(msg->header_block);
  else if (s.kind == fetch_section_kind::kText) out.assign(msg->body);
  else out = header_fields(*msg, s.fields, s.kind == fetch_section_kind::kFieldsNot);
  return true;
  return false;
}
