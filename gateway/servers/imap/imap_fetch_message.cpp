#include "servers/imap/imap_fetch_message.h"

#include <algorithm>

#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_recent.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_section.h"
#include "servers/imap/imap_wire.h"

bool fetch_message::load(bool want_text) {
  if (want_text && !loaded_text_) {
    served_ = ctx_.read_served(record_, true);
    loaded_text_ = true;
    if (served_.text) text_ = *served_.text;
  } else if (!served_.view && !loaded_text_) {
    served_ = ctx_.read_served(record_, false);
    if (served_.text) text_ = *served_.text;
  }
  // A message whose opening failed is served as stored without a kept view.
  if (!served_.view && served_.text && !served_.text->empty())
    served_.view = make_message_view(*served_.text, true, 0);
  if (!served_.view || served_.view->size == 0) return false;
  return !want_text || !text_.empty();
}

const view_entity &fetch_message::root() {
  if (!parsed_) {
    view_parse(text_, root_);
    parsed_ = true;
  }
  return root_;
}

const view_entity &fetch_message::header_root() {
  if (!parsed_header_) {
    view_parse(served_.view->header_block, header_root_);
    parsed_header_ = true;
  }
  return header_root_;
}

int fetch_message::set_seen(const imap_command &cmd, bool &changed) {
  changed = false;
  if (ctx_.access != kImapReadWrite || (record_.flags & kFlagSeen)) return 0;
  // A message another session expunged keeps its flags: there is no side file to write.
  imapmes *shared =
      gle_valid(ctx_.selected_pos) ? ctx_.selected_pos->ib.find_uid(record_.uid) : nullptr;
  if (!shared) return 0;
  const uint32_t seen = shared->flags | kFlagSeen;
  const int rc = ctx_.ModifyFlags(cmd, {flag_journal::change{shared->fname, shared->uid, seen}});
  if (rc != 0) return rc;
  shared->flags = seen;
  record_.flags = session_flags(seen, record_.flags);
  changed = true;
  return 0;
}

int fetch_message::literal(std::string_view text, std::string &out) {
  out += '{';
  out += std::to_string(text.size());
  out += "}\r\n";
  if (text.size() < kStreamLiteralAt) {
    out.append(text);
    return 0;
  }
  int rc = ctx_.send_response(out);
  out.clear();
  if (rc >= 0) rc = ctx_.send_response(text);
  return rc < 0 ? rc : 0;
}

int fetch_message::section_answer(const fetch_item &item, std::string &out) {
  out += "BODY[" + item.section.text + "]";
  std::string piece;
  std::string_view text;
  bool found = true;
  if (item.section.path.empty() && item.section.kind == fetch_section_kind::kWhole) {
    text = text_;
  } else if (item.needs_view()) {
    found = section_text(served_.view->header_block, header_root(), item.section, piece);
    text = piece;
  } else {
    found = section_text(text_, root(), item.section, piece);
    text = piece;
  }
  if (item.partial) {
    out += "<" + std::to_string(item.start) + ">";
    text = text.substr(std::min<size_t>(item.start, text.size()), item.count);
  }
  out += ' ';
  if (!found) {
    out += "NIL";
    return 0;
  }
  return literal(text, out);
}

int fetch_message::answer(const fetch_item &item, std::string &out) {
  using k = fetch_item_kind;
  switch (item.kind) {
    case k::kFlags:
      out += "FLAGS" + flags_to_list(record_.flags);
      return 0;
    case k::kInternalDate:
      out += "INTERNALDATE " + imap_quote_string(record_.InternalDate);
      return 0;
    case k::kSize:
      out += "RFC822.SIZE " + std::to_string(served_.view->size);
      return 0;
    case k::kUid:
      out += "UID " + std::to_string(record_.uid);
      return 0;
    case k::kEnvelope:
      out += "ENVELOPE " + served_.view->envelope;
      return 0;
    case k::kBody:
      out += "BODY " + served_.view->body;
      return 0;
    case k::kBodyStructure:
      out += "BODYSTRUCTURE " + served_.view->bodystructure;
      return 0;
    case k::kSection:
      return section_answer(item, out);
    case k::kRfc822:
      out += "RFC822 ";
      return literal(text_, out);
    case k::kRfc822Header:
      out += "RFC822.HEADER ";
      return literal(served_.view->header_block, out);
    case k::kRfc822Text:
      out += "RFC822.TEXT ";
      return literal(root().body, out);
  }
  return 0;
}
