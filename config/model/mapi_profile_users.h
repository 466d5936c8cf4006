// The users of an "EX" profile as this module learns them: its own logon to the MAPI profile,
// the profile's address book and the association of the users with their message stores.
#pragma once
#include <string>
#include <vector>

#include "model/prompts.h"

namespace tmrconf {

// The return addresses of the profile's users in the order of its stores. False after the
// person was told what failed (MAPI start, logon, address book or association).
bool ProfileUsers(const std::string &profile, Messages &messages,
                  std::vector<std::string> *addresses);

}  // namespace tmrconf
