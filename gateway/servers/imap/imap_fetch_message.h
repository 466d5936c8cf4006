// One message of a FETCH: its text read at most once, its entity tree built at most once, and
// the untagged response of its items.
#pragma once
#include <string>

#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_session.h"
#include "servers/imap/imap_view_mime.h"

class fetch_message {
 public:
  fetch_message(thread_imap_ctx &ctx, imapmes &record) : ctx_(ctx), record_(record) {}
  fetch_message(const fetch_message &) = delete;
  fetch_message &operator=(const fetch_message &) = delete;

  // Reads the text the client sees (once); false when there is none.
  bool load();
  // Sets \Seen in the side file, the shared record and the private one (the caller holds the
  // folder lock); nothing when another session expunged the message meanwhile. 0, or the
  // result of the failure reply ModifyFlags sent. changed tells whether the private flags
  // changed.
  int set_seen(const imap_command &cmd, bool &changed);
  // Appends the answer of one item (the text must be loaded when the item needs it).
  void answer(const fetch_item &item, std::string &out);

 private:
  const view_entity &root();
  void section_answer(const fetch_item &item, std::string &out);
  imapmes *shared_record();

  thread_imap_ctx &ctx_;
  imapmes &record_;
  bool loaded_ = false, parsed_ = false;
  std::string text_;
  view_entity root_;
};

// Appends "{n}" CRLF and the bytes.
void fetch_literal(std::string_view text, std::string &out);
