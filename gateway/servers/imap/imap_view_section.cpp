#include "servers/imap/imap_view_section.h"

namespace {

bool named(std::string_view name, const std::vector<std::string> &names) {
  for (const auto &n : names)
    if (view_equal_nocase(name, n)) return true;
  return false;
}

// The message whose header and text HEADER / TEXT name: the encapsulated message of a
// message/rfc822 part, else the entity itself.
const view_entity &message_of(const view_entity &e, bool root) {
  if (!root && e.is_message_rfc822() && e.message) return *e.message;
  return e;
}

}  // namespace

const view_entity *section_part(const view_entity &root, const std::vector<uint32_t> &path) {
  const view_entity *cur = &root;
  bool first = true;
  for (uint32_t n : path) {
    if (!first && cur->is_message_rfc822() && cur->message) cur = cur->message.get();
    first = false;
    if (cur->is_multipart()) {
      if (n == 0 || n > cur->parts.size()) return nullptr;
      cur = &cur->parts[n - 1];
    } else if (n != 1) {
      return nullptr;
    }
  }
  return cur;
}

std::string header_fields(const view_entity &e, const std::vector<std::string> &names,
                          bool exclude) {
  std::string out;
  for (const auto &f : e.fields) {
    if (named(f.name, names) == exclude) continue;
    out.append(f.raw);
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
    case fetch_section_kind::kHeader:
      out.assign(message_of(*part, at_root).header_block);
      return true;
    case fetch_section_kind::kFields:
    case fetch_section_kind::kFieldsNot:
      out = header_fields(message_of(*part, at_root), s.fields,
                          s.kind == fetch_section_kind::kFieldsNot);
      return true;
    case fetch_section_kind::kText:
      out.assign(message_of(*part, at_root).body);
      return true;
  }
  return false;
}
