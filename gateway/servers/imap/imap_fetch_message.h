// One message of a FETCH: what its items need read at most once (the cached view, or the
// served text), and the untagged response of its items. Large literals go to the socket
// straight from the served text (the file's or the text cache's), without a copy. A message
// served as stored whose text is wanted only whole (BODY[], RFC822, with or without a
// partial range) is sent from its file in pieces, never held whole in memory.
#pragma once
#include <string>
#include <string_view>

#include "fs/file_reader.h"
#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_session.h"
#include "servers/imap/imap_view_mime.h"

class fetch_message {
 public:
  fetch_message(thread_imap_ctx &ctx, imapmes &record) : ctx_(ctx), record_(record) {}
  fetch_message(const fetch_message &) = delete;
  fetch_message &operator=(const fetch_message &) = delete;

  // Reads the view, and the text when want_text (once). false when the message gave
  // nothing to serve; read_failed() then tells whether its file could not be read at all.
  // whole_only: every text item wants the whole text, so it may be sent from the file.
  bool load(bool want_text, bool whole_only = false);
  bool read_failed() const { return !served_.text && !served_.view; }
  // Sets \Seen in the side file, the shared record and the private one (the caller holds the
  // folder lock); nothing when another session expunged the message meanwhile. 0, or the
  // result of the failure reply ModifyFlags sent. changed tells whether the private flags
  // changed.
  int set_seen(const imap_command &cmd, bool &changed);
  // Appends the answer of one item (what it needs must be loaded). A literal of
  // kStreamLiteralAt bytes or more is sent at once with what out holds before it (out is
  // then emptied): 0, or the negative result of a send.
  int answer(const fetch_item &item, std::string &out);

  static constexpr size_t kStreamLiteralAt = 16 * 1024;
  // Bytes read from the file per piece sent.
  static constexpr size_t kFileChunk = 64 * 1024;

 private:
  const view_entity &root();
  const view_entity &header_root();
  int section_answer(const fetch_item &item, std::string &out);
  int literal(std::string_view text, std::string &out);
  // The whole text, or the range of it a partial item names.
  int whole_literal(const fetch_item &item, std::string &out);
  int file_literal(uint64_t start, uint64_t count, std::string &out);
  bool open_stream();

  thread_imap_ctx &ctx_;
  imapmes &record_;
  bool loaded_text_ = false, parsed_ = false, parsed_header_ = false;
  served_message served_;
  std::string_view text_;
  zv::file_reader file_;  // open while the text is sent from the file
  view_entity root_, header_root_;
};
