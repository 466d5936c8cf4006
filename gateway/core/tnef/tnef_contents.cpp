// The walk over a TNEF stream: message attributes and every attached file.
#include "core/tnef/tnef_contents.h"

#include "core/tnef/tnef_props.h"
#include "core/tnef/tnef_reader.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

// The attachment being read, with what it has received so far.
struct pending_file {
  tnef_file file;
  bool open = false;
  bool has_data = false;
  bool has_title = false;
  bool has_props = false;
  std::string mime_tag;  // PR_ATTACH_MIME_TAG of the attachment's properties, when given
};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

// "type/subtype" of a media-type text, lower-cased; false unless both are non-empty tokens.
bool split_media_type(std::string_view tag, std::string &type, std::string &subtype) {
  std::string lower(tag);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const size_t slash = lower.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (i != slash && !is_token_char(lower[i])) return false;
  type = lower.substr(0, slash);
  subtype = lower.substr(slash + 1);
  return true;
}

// Text attributes end with a terminating zero that is not part of the value.
std::string text_value(const tnef_attribute &a) {
  const uint32_t n = a.length > 0 ? a.length - 1 : 0;
  return std::string(reinterpret_cast<const char *>(a.data), n);
}

void close_file(pending_file &p, tnef_contents &contents) {
  if (p.open && (p.has_data || p.has_title)) {
    // The sender's own media type when it gave a sound one, else one from the file name.
    if (!split_media_type(p.mime_tag, p.file.type, p.file.subtype))
      tnef_media_type(p.file.title, p.file.type, p.file.subtype);
    jlvl(2, "TNEF attachment: %s (%s/%s, %zu bytes)", p.file.title.c_str(), p.file.type.c_str(),
         p.file.subtype.c_str(), p.file.data.size());
    contents.files.push_back(std::move(p.file));
  }
  p = pending_file{};
}

void take_message_attribute(const tnef_attribute &a, tnef_contents &contents) {
  if (a.id == attMessageClass) {
    contents.message_class = text_value(a);
  } else if (a.id == attOemCodepage && a.length >= 4) {
    contents.code_page = static_cast<uint32_t>(a.data[0]) | (static_cast<uint32_t>(a.data[1]) << 8) |
                         (static_cast<uint32_t>(a.data[2]) << 16) |
                         (static_cast<uint32_t>(a.data[3]) << 24);
    contents.has_code_page = true;
  }
}

// An attachment begins with attAttachRendData; a stream that lacks it still separates its
// files, since a second data or title attribute cannot belong to the same file.
void take_attachment_attribute(const tnef_attribute &a, pending_file &p, tnef_contents &contents) {
  const bool starts_new = a.id == attAttachRendData || (a.id == attAttachData && p.has_data) ||
                          (a.id == attAttachTitle && p.has_title) ||
                          (a.id == attAttachment && p.has_props);
  if (starts_new) close_file(p, contents);
  p.open = true;
  if (a.id == attAttachData) {
    p.file.data.assign(reinterpret_cast<const char *>(a.data), a.length);
    p.has_data = true;
  } else if (a.id == attAttachTitle) {
    p.file.title = text_value(a);
    p.has_title = true;
  } else if (a.id == attAttachment) {
    const std::string_view list(reinterpret_cast<const char *>(a.data), a.length);
    tnef_find_string_property(list, PR_ATTACH_MIME_TAG_ID, p.mime_tag);
    p.has_props = true;
  }
}

}  // namespace

uint32_t tnef_read_contents(std::string_view data, tnef_contents &contents, const char *caller) {
  uint32_t rc = 0;
  func_trace_ret trace("tnef_read_contents", 2, &rc);
  contents = tnef_contents{};
  const std::optional<size_t> first = tnef_check_signature(data);
  if (!first) return rc;
  contents.is_tnef = true;
  pending_file pending;
  size_t position = *first;
  while (position < data.size()) {
    const auto level = static_cast<uint8_t>(data[position]);
    if (level != TNEF_LEVEL_MESSAGE && level != TNEF_LEVEL_ATTACHMENT) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, ZE_STEP_FAILED, "Bad tnef level selector", caller);
      return rc = ZE_STEP_FAILED;
    }
    tnef_attribute attribute;
    rc = GetAttribute(data, position, attribute);
    if (rc != 0) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "Load", caller);
      return rc;
    }
    if (level == TNEF_LEVEL_MESSAGE)
      take_message_attribute(attribute, contents);
    else
      take_attachment_attribute(attribute, pending, contents);
    position += static_cast<size_t>(attribute.Size());
  }
  close_file(pending, contents);
  return rc;
}
