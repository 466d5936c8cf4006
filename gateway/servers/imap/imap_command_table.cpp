// The command table: command word, handler and the handler's name for error entries.
#include "servers/imap/imap_commands.h"

namespace {

// The dispatcher compares the words LOGOUT and LOGIN itself, to accept the -1 result and to keep
// the login arguments out of the debug log, so changing those rows means changing it too. UID
// EXPUNGE has no row, being reached through UID.
const imap_command_def kCommands[] = {
    {"CAPABILITY", imap_capability, "imap_capability"},
    {"NOOP", imap_noop, "imap_noop"},
    {"LOGOUT", imap_logout, "imap_logout"},
    {"LOGIN", imap_login, "imap_login"},
    {"SELECT", imap_select, "imap_select"},
    {"EXAMINE", imap_examine, "imap_examine"},
    {"STATUS", imap_status, "imap_status"},
    {"LIST", imap_list, "imap_list"},
    {"LSUB", imap_lsub, "imap_lsub"},
    {"SUBSCRIBE", imap_subscribe, "imap_subscribe"},
    {"UNSUBSCRIBE", imap_unsubscribe, "imap_unsubscribe"},
    {"CREATE", imap_create, "imap_create"},
    {"DELETE", imap_delete, "imap_delete"},
    {"RENAME", imap_rename, "imap_rename"},
    {"APPEND", imap_append, "imap_append"},
    {"CHECK", imap_check, "imap_check"},
    {"CLOSE", imap_close, "imap_close"},
    {"EXPUNGE", imap_expunge, "imap_expunge"},
    {"FETCH", imap_fetch, "imap_fetch"},
    {"SEARCH", imap_search, "imap_search"},
    {"UID", imap_uid, "imap_uid"},
    {"STORE", imap_store, "imap_store"},
    {"COPY", imap_copy, "imap_copy"},
};

}  // namespace

// Scans the rows in order and returns the first match, so a duplicate word further down would
// never be reached. The pointer leads into the static table and stays valid; null makes the
// dispatcher answer BAD and count a bad command.
const imap_command_def *find_imap_command(const std::string &word) {
  for (const auto &def : kCommands)
    if (imap_word_equal(word, def.name)) return &def;
  return nullptr;
}
