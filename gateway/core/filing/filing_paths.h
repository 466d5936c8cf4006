// Path rules of local filing: which user root an account's mail goes to, which folder a
// filing target names, and where a user's Sent and Deleted folders are. Every path is built
// from the configured users folder and the configured account address, never from text that
// came with a message.
#pragma once
#include <string>

class CfgParams;

namespace filing {

// True for a text that can stand as one path component: not empty, not "." or "..", and
// without "/", "\", ":" or control characters.
bool safe_component(const std::string &name);

// The configured account address that equals sender (ASCII case ignored), as configured.
// When the configuration lists no accounts (profile type "EX"), the sender itself when it
// is a safe component. Empty when the sender names no account.
std::string account_address(const CfgParams *cfg, const std::string &sender);

// True for the three filing targets "/Sent", "/Deleted" and "/Drafts".
bool filing_target(const std::string &target);

// The last component of a path (after its last "/" or "\"), the whole text when it has none.
std::string file_name_of(const std::string &path);

// The folder part of a path (before its last "/" or "\"), empty when it has none.
std::string folder_of(const std::string &path);

// A user's special folder ("Sent", "Deleted") for any path inside that user's tree. With a
// users folder: the path must lie below it; the first component below it is the user root.
// Without one: the component holding the path's last "@" is taken as the user root. Empty
// when no user root can be found.
std::string special_folder_of(const std::string &users_folder, const std::string &path,
                              const char *special);

}  // namespace filing
