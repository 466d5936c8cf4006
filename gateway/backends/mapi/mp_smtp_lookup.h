// The primary SMTP address of an address-book entry, for a recipient or a sender whose
// address is not SMTP: by the entry ID when the message carries one, else by resolving the
// display name. Only an exact resolution counts; a name the address book resolves by its
// beginning only is not found.
#pragma once
#include <string>

#include "backends/mapi/mp_adrentry.h"
#include "mapi/mapi_api.h"

namespace mapiwrap {

// Who is looked up; it chooses the texts of the trace lines.
enum class lookup_who { recipient, sender };

// The address found, "SMTP" as its type; both stay as they were when the mail user has no
// primary SMTP proxy address.
struct smtp_found {
  std::string address;
  std::string type;
};

// Opens the mail user of the entry ID and reads its SMTP address, else the first proxy
// address beginning with "SMTP:". Failures are recorded under op and returned.
HRESULT smtp_of_entry(IAddrBook *book, const SBinary &entry, lookup_who who, const char *op,
                      smtp_found &out);
// ResolveName of name through al, then smtp_of_entry of the resolved entry. MAPI_E_NOT_FOUND
// when nobody (or nobody exactly) has that name; other failures of ResolveName are returned
// unrecorded, for the caller names the entry.
HRESULT smtp_by_name(IAddrBook *book, mpadrentry &al, const std::string &name, lookup_who who,
                     const char *op, smtp_found &out);

}  // namespace mapiwrap
