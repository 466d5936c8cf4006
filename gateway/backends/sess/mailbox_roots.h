// Mailbox roots of the users folder that belong to no user of the session. Start-up never
// deletes mail: such a root is moved to <profile folder>aside/<name>.<UTC time> and the move
// is written to the event log.
#pragma once
#include <string>
#include <vector>

class CfgParams;

namespace mailbox_roots {

// Sets aside every "*@*" folder of the users folder whose name equals none of known (letter
// case ignored). op names the caller in the entry of a move that failed.
void set_aside_unknown(const CfgParams &cfg, const std::vector<std::string> &known, const char *op);

}  // namespace mailbox_roots
