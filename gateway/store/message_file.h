// New messages of a mailbox folder as APPEND and COPY make them: the message file's name,
// the side file (store/side_file.h), and the count of a new record in a loaded shared mailbox.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "store/imap_store.h"
#include "store/side_file.h"

// The local host name cut at its first "." (bytes other than letters, digits, "-" and "_"
// replaced by "_", so the name is always one file-name component). 0, or the failure of
// gethostname.
uint32_t local_host_name(std::string &name);

// folder + "/" + "<host>-<time, 16 hex>-<counter, 8 hex>-<pid>-<thread id>", the numbers in
// lower-case hexadecimal, without an extension; the process-wide message counter is raised
// for every name, so no two names of one process are equal.
std::string message_base_name(const std::string &folder, const std::string &host);
// message_base_name + ".eml": the name of a new message file.
std::string new_message_path(const std::string &folder, const std::string &host);

// Counts a message added to a loaded shared mailbox by APPEND or COPY and inserts it with
// \Recent (new to the mailbox; the side file keeps the flags the client knows): the total
// size grows; when the message lacks \Seen the unseen count rises and first unseen is set to
// its message number when none was set.
void add_to_shared(imapbox &box, const imapmes &record);
