// Filling a new message of the store from an .eml file (GMime) or a JSON description.
#pragma once
#include <string>

#include "mapi/mapi_api.h"

// JSON: {"subject", "body", "html", "codepage", "sender": {"name", "address"},
//        "recipients": [{"name", "address", "type": "to"|"cc"|"bcc"}],
//        "attachments": [{"name", "mime", "data" (text) | "base64"},
//                        {"message": {...}}, {"ole": {"<stream name>": "<text>"}}]}
// Texts are UTF-8 and are stored in the code page (8-bit properties). Recipients are
// resolved in the address book when it knows them, else kept as SMTP one-offs.
HRESULT fill_from_json(IMessage *msg, IAddrBook *ab, const std::string &json_text,
                       const std::string &codepage);
HRESULT fill_from_eml(IMessage *msg, IAddrBook *ab, const std::string &eml,
                      const std::string &codepage);
