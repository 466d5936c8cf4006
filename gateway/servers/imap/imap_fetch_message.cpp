#include "servers/imap/imap_fetch_message.h"

#include <algorithm>

#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_section.h"
#include "servers/imap/imap_wire.h"

std::string fetch_literal(std::string_view text) {
  return "{" + std::to_string(text.size()) + "}\r\n" + std::string(text);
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
  imapmes *shared = shared_record();
  const uint32_t base = shared ? shared->flags : record_.flags;
  const uint32_t seen = base | kFlagSeen;
  const int rc = ctx_.ModifyFlags(cmd, record_.fname, base, seen);
  if (rc != 0) return rc;
  if (shared) shared->flags = seen;
  record_.flags |= kFlagSeen;
  changed = true;
  return 0;
}

int fetch_message::clear_recent(const imap_command &cmd) {
  imapmes *shared = shared_record();
  if (!shared || !(shared->flags & kFlagRecent)) return 0;
  const uint32_t cleared = shared->flags & ~kFlagRecent;
  const int rc = ctx_.ModifyFlags(cmd, shared->fname, shared->flags, cleared);
  if (rc != 0) return rc;
  shared->flags = cleared;
  if (ctx_.selected_pos->ib.recent_count > 0) --ctx_.selected_pos->ib.recent_count;
  return 0;
}

std::string fetch_message::section_answer(const fetch_item &item) {
  std::string out = "BODY[" + item.section.text + "]";
  std::string text;
  const bool found = item.section.path.empty() && item.section.kind == fetch_section_kind::kWhole
                         ? (text = text_, true)
                         : section_text(text_, root(), item.section, text);
  if (!item.partial) return out + " " + (found ? fetch_literal(text) : std::string("NIL"));
  out += "<" + std::to_string(item.start) + "> ";
  if (!found) return out + "NIL";
  const size_t start = std::min<size_t>(item.start, text.size());
  return out + fetch_literal(std::string_view(text).substr(start, item.count));
}

std::string fetch_message::answer(const fetch_item &item) {
  using k = fetch_item_kind;
  switch (item.kind) {
    case k::kFlags:
      return "FLAGS" + flags_to_list(record_.flags);
    case k::kInternalDate:
      return "INTERNALDATE " + imap_quote_string(record_.InternalDate);
    case k::kSize:
      return "RFC822.SIZE " + std::to_string(text_.size());
    case k::kUid:
      return "UID " + std::to_string(record_.uid);
    case k::kEnvelope:
      return "ENVELOPE " + build_envelope(root());
    case k::kBody:
      return "BODY " + build_bodystructure(root(), false);
    case k::kBodyStructure:
      return "BODYSTRUCTURE " + build_bodystructure(root(), true);
    case k::kSection:
      return section_answer(item);
    case k::kRfc822:
      return "RFC822 " + fetch_literal(text_);
    case k::kRfc822Header:
      return "RFC822.HEADER " + fetch_literal(root().header_block);
    case k::kRfc822Text:
      return "RFC822.TEXT " + fetch_literal(root().body);
  }
  return {};
}
