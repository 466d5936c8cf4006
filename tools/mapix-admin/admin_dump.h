// A profile as stable text: the same stores give the same bytes. Entry ids are written as the
// paths of what they name, times of creation, change, submission and delivery are left out,
// 8-bit text is converted from the profile's code page to UTF-8.
#pragma once
#include <string>

#include "mapi/mapi_api.h"

HRESULT dump_profile(IMAPISession *session, const std::string &codepage, std::string &out);
