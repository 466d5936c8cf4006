// The dialogs of the accounts page that ask for a new profile and a new account.
#pragma once
#include <wx/window.h>

#include <string>

namespace tmrconf {

class CRXAccount;

// `CAddProfile`: name and type ("SMTP" preset); false when the person cancelled.
bool RunAddProfile(wxWindow *parent, const CRXAccount &page, std::string *name, std::string *type);
// `CAddSMTP`: the address of a new account; false when cancelled or left empty.
bool RunAddSMTP(wxWindow *parent, const CRXAccount &page, std::string *address);

}  // namespace tmrconf
