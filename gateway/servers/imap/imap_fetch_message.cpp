#include "servers/imap/imap_fetch_message.h"

#include <algorithm>

#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_recent.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_section.h"
#include "servers/imap/imap_wire.h"

void fetch_literal(std::string_view text, std::string &out) {
  out += '{';
  out += std::to_string(text.size());
  out += "}\r\n";
  out.append(text);
}

bool fetch_message::load() {
  if (!loaded_) {
    text_ = ctx_.read_file(record_);
    loaded_ = true;
  }
  return !text_.empty();
}

const view_entity &fetch_message::root() {
  if (!parsed_) {
    view_parse(text_, root_);
    parsed_ = true;
  }
  return root_;
}

imapmes *fetch_message::shared_record() {
  if (!gle_valid(ctx_.selected_pos)) return nullptr;
  return ctx_.selected_pos->ib.find_uid(record_.uid);
}

int fetch_message::set_seen(const imap_command &cmd, bool &changed) {
  changed = false;
  if (ctx_.access != kImapReadWrite || (record_.flags & kFlagSeen)) return 0;
  // A message another session expunged keeps its flags: there is no side file to write.
  imapmes *shared = shared_record();
  if (!shared) return 0;
  const uint32_t seen = shared->flags | kFlagSeen;
  const int rc = ctx_.ModifyFlags(cmd, shared->fname, shared->flags, seen);
  if (rc != 0) return rc;
  shared->flags = seen;
  record_.flags = session_flags(seen, record_.flags);
  changed = true;
  return 0;
}

void fetch_message::section_answer(const fetch_item &item, std::string &out) {
  out += "BODY[" + item.section.text + "]";
  std::string piece;
  std::string_view text;
  bool found = true;
  if (item.section.path.empty() && item.section.kind == fetch_section_kind::kWhole) {
    text = text_;
  } else {
    found = section_text(text_, root(), item.section, piece);
    text = piece;
  }
  if (item.partial) {
    out += "<" + std::to_string(item.start) + ">";
    text = text.substr(std::min<size_t>(item.start, text.size()), item.count);
  }
  out += ' ';
  if (found) fetch_literal(text, out);
  else out += "NIL";
}

void fetch_message::answer(const fetch_item &item, std::string &out) {
  using k = fetch_item_kind;
  switch (item.kind) {
    case k::kFlags:
      out += "FLAGS" + flags_to_list(record_.flags);
      break;
    case k::kInternalDate:
      out += "INTERNALDATE " + imap_quote_string(record_.InternalDate);
      break;
    case k::kSize:
      out += "RFC822.SIZE " + std::to_string(text_.size());
      break;
    case k::kUid:
      out += "UID " + std::to_string(record_.uid);
      break;
    case k::kEnvelope:
      out += "ENVELOPE " + build_envelope(root());
      break;
    case k::kBody:
      out += "BODY " + build_bodystructure(root(), false);
      break;
    case k::kBodyStructure:
      out += "BODYSTRUCTURE " + build_bodystructure(root(), true);
      break;
    case k::kSection:
      section_answer(item, out);
      break;
    case k::kRfc822:
      out += "RFC822 ";
      fetch_literal(text_, out);
      break;
    case k::kRfc822Header:
      out += "RFC822.HEADER ";
      fetch_literal(root().header_block, out);
      break;
    case k::kRfc822Text:
      out += "RFC822.TEXT ";
      fetch_literal(root().body, out);
      break;
  }
}
