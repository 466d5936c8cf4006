// Evaluation of a SEARCH key tree for one message. Keys on flags, sizes, numbers, uids and
// internal dates use the message record alone; keys on header fields and bodies ask the
// caller's loader for the parsed message, at most once per message.
#pragma once
#include <gmime/gmime.h>

#include <cstdint>
#include <functional>

#include "servers/imap/imap_search_keys.h"
#include "store/imap_store.h"

struct search_target {
  const imapmes *record = nullptr;
  uint32_t number = 0;       // message number in the selection
  uint32_t last_number = 0;  // what "*" means in a sequence set
  uint32_t last_uid = 0;     // what "*" means in a uid set
  // The parsed message, or null when it cannot be read. Called when a key needs contents;
  // the result is kept for the rest of this message's evaluation.
  std::function<GMimeMessage *()> load;

  GMimeMessage *message();

 private:
  bool loaded_ = false;
  GMimeMessage *message_ = nullptr;
};

enum search_result { kSearchNoMatch = 0, kSearchMatch = 1, kSearchUnreadable = -1 };

// Whether a key (or any key below it) needs the message's contents.
bool search_needs_contents(const search_key &key);

// kSearchMatch / kSearchNoMatch, or kSearchUnreadable when a key needed the message's text
// and there was none. AND stops at the first key that fails; both sides of OR are evaluated.
search_result search_evaluate(const search_key &key, search_target &target);
