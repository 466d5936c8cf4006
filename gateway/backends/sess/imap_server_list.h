// The server folder's message list as a pass last read it, kept in "<folder>/server.lst" for
// servers with modification sequences (CONDSTORE): a later pass whose SELECT shows the same
// UIDVALIDITY, UIDNEXT, EXISTS and HIGHESTMODSEQ takes the list from there instead of
// fetching the flags of every message, and one whose HIGHESTMODSEQ moved fetches only the
// messages changed since. The file is a cache: a missing, damaged or foreign one, or one of
// another state, only costs the full fetch. Text form and merging here; the file's I/O and the
// server exchange in imap_sync_remote.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends/sess/sync_store.h"

namespace imap_sync {

constexpr char kServerListName[] = "server.lst";

// What a SELECT answer tells of the folder; 0 where the answer did not carry the value.
struct folder_state {
  uint32_t uidvalidity = 0;
  uint32_t uidnext = 0;
  uint32_t exists = 0;
  uint64_t highestmodseq = 0;
  // All four known (a server without CONDSTORE, or answering NOMODSEQ, gives no modseq).
  bool complete() const { return uidvalidity != 0 && uidnext != 0 && highestmodseq != 0; }
  bool operator==(const folder_state &o) const {
    return uidvalidity == o.uidvalidity && uidnext == o.uidnext && exists == o.exists &&
           highestmodseq == o.highestmodseq;
  }
};

// The state of a SELECT answer's untagged responses; exists as get_exists gave it.
folder_state parse_folder_state(const std::vector<std::string> &untagged, uint32_t exists);

// One remembered list: the state it was read at, which server folder it belongs to (a CRC of
// server, port, login and mailbox name), and the messages in uid order.
struct server_list {
  folder_state state;
  uint32_t owner = 0;
  std::vector<simapfmes> messages;
};

// At most this many messages are taken from a remembered list (outside input: a file).
constexpr size_t kMaxListed = 4'000'000;

std::string format_server_list(const server_list &list);
// false when the text is not one whole list (cut, damaged, bad values, over the limit).
bool parse_server_list(std::string_view text, server_list &out);

// One FETCH response of FLAGS, UID and RFC822.SIZE as a remote entry; false when it carries
// no usable UID.
bool remote_entry(const std::string &response, simapfmes &out);

// Puts the changed messages (entries read from a CHANGEDSINCE fetch) into the list, kept in
// uid order. false when the result cannot be the server's list: its count differs from
// exists (a message was expunged since the list was read) or a uid is not a number.
bool merge_changes(std::vector<simapfmes> &list, const std::vector<simapfmes> &changed,
                   uint32_t exists);

}  // namespace imap_sync
