/*
 * Answers the items of a FETCH for one message, taking the whole text either from memory or
 * straight from the message file. load() must have returned true before answer() is called: it
 * fills served_ and then text_ or file_, which the answering methods use without testing them
 * again. Parsed trees are made on first use and kept for later items. Answers collect in out until
 * a literal is large enough to stream; out is then sent first, so the bytes reach the client in
 * order.
 */
#include "servers/imap/imap_fetch_message.h"

#include <sys/stat.h>

#include <algorithm>

#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_recent.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_section.h"
#include "servers/imap/imap_wire.h"

// True only when file_ is left open and the view in served_ describes that file. On false, load()
// carries on with whatever served_ and text_ hold by then.
bool fetch_message::open_stream() {
  served_ = ctx_.read_served(record_, false);
  if (served_.text) {
    // Not seen before: the text was just read whole (and its view made, unless the opening
    // failed); it is served from memory this time.
    text_ = *served_.text;
    // Marks the text as present, so that load() does not read the same message a second time.
    loaded_text_ = true;
    return false;
  }
  // The file can stand in for the served text only when the message is served as stored; otherwise
  // its bytes and length could differ from the view's size.
  if (!served_.view || !served_.view->as_stored || served_.view->size == 0) return false;
  struct ::stat st;
  if (file_.open(record_.pathname(), st) != 0) return false;
  // The view and the literal's length must belong to the very file that is sent.
  if (identity_of(record_.pathname(), st) != served_.id) {
    // whole_literal() chooses its source by is_open() alone, so a rejected file must not stay
    // open.
    file_.close();
    return false;
  }
  return true;
}

bool fetch_message::load(bool want_text, bool whole_only) {
  // The streaming return leaves text_ empty, so it is allowed only when no item has to parse the
  // text.
  if (want_text && whole_only && !loaded_text_ && !file_.is_open() && open_stream()) return true;
  // Otherwise the text (or the view) is read here, unless open_stream already read it.
  if (want_text && !loaded_text_) {
    served_ = ctx_.read_served(record_, true);
    // Set even when the read yields nothing, so a failed message is not read again by a later
    // call.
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

// The tree is never rebuilt, so text_ must hold the final text before the first call.
const view_entity &fetch_message::root() {
  if (!parsed_) {
    view_parse(text_, root_);
    parsed_ = true;
  }
  return root_;
}

// Parses only the header block kept in the view, which lets header sections be answered without
// reading the text.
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
  // Built from the shared flags, not the private copy, so a flag another session has set since is
  // not lost.
  const uint32_t seen = shared->flags | kFlagSeen;
  const int rc = ctx_.ModifyFlags(cmd, {flag_journal::change{shared->fname(), shared->uid, seen}});
  // Both records in memory change only after the side file has; a failure leaves them as they
  // were.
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
  // A text of 16383 bytes is appended to out; one of 16384 is streamed.
  if (text.size() < kStreamLiteralAt) {
    out.append(text);
    return 0;
  }
  int rc = ctx_.send_response(out);
  // Emptied even if the send failed, so the caller cannot send the same bytes twice.
  out.clear();
  if (rc >= 0) rc = ctx_.send_literal_data(text);
  return rc < 0 ? rc : 0;
}

int fetch_message::file_literal(uint64_t start, uint64_t count, std::string &out) {
  out += '{';
  out += std::to_string(count);
  out += "}\r\n";
  if (count < kStreamLiteralAt) {
    // A small literal stays inside its response.
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(count));
    size_t got = 0;
    // The count is already written in out, so a short read must fail: the unread rest of the
    // buffer would go out as zero bytes.
    if (file_.read_at(start, out.data() + at, static_cast<size_t>(count), got) != 0 || got != count)
      return -1;
    return 0;
  }
  int rc = ctx_.send_response(out);
  out.clear();
  if (rc < 0) return rc;
  // A literal of 100000 bytes goes out as 65536 and then 34464 bytes when the reads are full; a
  // shorter read just adds another round.
  std::string chunk(static_cast<size_t>(std::min<uint64_t>(count, kFileChunk)), '\0');
  for (uint64_t done = 0; done < count;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, chunk.size()));
    size_t got = 0;
    const uint32_t read_rc = file_.read_at(start + done, chunk.data(), want, got);
    // The length is promised: a file that ends early (changed in place meanwhile) ends the
    // connection rather than the literal.
    if (read_rc != 0 || got == 0) return -1;
    if ((rc = ctx_.send_literal_data(std::string_view(chunk.data(), got))) < 0) return rc;
    done += got;
  }
  return 0;
}

int fetch_message::whole_literal(const fetch_item &item, std::string &out) {
  if (!file_.is_open()) {
    std::string_view text = text_;
    // substr throws when the start lies past the end, hence the clamp; the count is cut by substr
    // itself. With 100 bytes, start 90 and count 20 give 10 bytes, and start 200 gives an empty
    // literal.
    if (item.partial) text = text.substr(std::min<size_t>(item.start, text.size()), item.count);
    return literal(text, out);
  }
  const uint64_t size = served_.view->size;
  uint64_t start = 0, count = size;
  if (item.partial) {
    start = std::min<uint64_t>(item.start, size);
    count = std::min<uint64_t>(item.count, size - start);
  }
  return file_literal(start, count, out);
}

int fetch_message::section_answer(const fetch_item &item, std::string &out) {
  out += "BODY[" + item.section.text + "]";
  std::string piece;
  std::string_view text;
  bool found = true;
  if (item.section.path.empty() && item.section.kind == fetch_section_kind::kWhole) {
    if (item.partial) out += "<" + std::to_string(item.start) + ">";
    out += ' ';
    return whole_literal(item, out);
  } else if (item.needs_view()) {
    found = section_text(served_.view->header_block, header_root(), item.section, piece);
    text = piece;
  } else {
    found = section_text(text_, root(), item.section, piece);
    // text only points into piece, which therefore has to live until literal() returns.
    text = piece;
  }
  if (item.partial) {
    // The start is echoed as the client asked for it, even when it lies past the end of the
    // section.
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
      out += "INTERNALDATE " + imap_quote_string(record_.InternalDate());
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
      return whole_literal(item, out);
    case k::kRfc822Header:
      out += "RFC822.HEADER ";
      return literal(served_.view->header_block, out);
    // root() parses text_, so this item needs the text in memory and cannot follow a load() that
    // chose streaming.
    case k::kRfc822Text:
      out += "RFC822.TEXT ";
      return literal(root().body, out);
  }
  return 0;
}
