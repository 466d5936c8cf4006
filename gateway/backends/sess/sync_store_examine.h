// What storing a download needs from the message text, from one parse of it.
#pragma once
#include <cstdint>
#include <string>

#include "backends/sess/sync_store.h"

namespace sync_store {

struct message_facts {
  std::string ext;       // side-file extension: ".hdr", ".hdr.hid" or ".hdr.dlt"
  uint32_t crflags = 0;  // protection flags
  int64_t date = 0;      // the message's date, 0 when it has none
  std::string notifhash; // X-TmrNotif-Hash
  bool noted = false;    // a conversion problem was pushed on stack 1
};

// Parses the text once and takes the side-file kind (by the protection and the input rules
// of the pass), the date and the receipt hash from it. A message whose header fields cannot
// be converted still gets its date and receipt hash straight from the parsed header; one
// that cannot be classified is kept hidden rather than dropped.
message_facts examine_download(folder_pass &pass, const std::string &text,
                               const std::string &prefetch);
// Whether a download with these facts is stored as archived: a protected message older
// than the user's folder, which the first opening's steps would only repeat.
bool archived_on_arrival(const folder_pass &pass, const message_facts &facts);

}  // namespace sync_store
