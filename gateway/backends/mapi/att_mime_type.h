// Media type of an attachment read from a store when the store gives none, from the leading
// bytes of its data; a file name without an extension gets the one of the recognised kind.
#pragma once
#include <string>
#include <string_view>

#include "core/mime/nfmessage.h"

namespace mapiwrap {

// Fills mimetype, subtype and a missing file extension of att (see att_mime_type).
void GetAttMimeType(nfattSimple &att);

// The same over the fields: a name with an extension and a type already set is left alone;
// a name without any "." gets the extension of the kind the data begins with; a type already
// set is kept; else the kind's type (some kinds choose by the name's extension, compared
// without case), or application/octet-stream for data of no known kind.
void att_mime_type(std::string &filename, std::string &mimetype, std::string &subtype,
                   std::string_view data);

}  // namespace mapiwrap
