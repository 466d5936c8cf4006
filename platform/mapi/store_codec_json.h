// nlohmann::json forms of property bags, shared by the codec and the store files.
#pragma once
#include <nlohmann/json.hpp>

#include "mapi/store_codec.h"

namespace zv::mapi {

nlohmann::json props_to_json(const PropMap &props);
// MAPI_E_CORRUPT_DATA for a bad shape or a broken limit.
HRESULT props_from_json(const nlohmann::json &j, PropMap &out, const CodecLimits &limits);
// Parses a document after the size and depth checks; MAPI_E_CORRUPT_DATA when it fails.
HRESULT parse_doc(std::string_view text, const CodecLimits &limits, nlohmann::json &out);

}  // namespace zv::mapi
