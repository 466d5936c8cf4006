// The text of an outgoing entry: a submission recorded before anything is delivered. One
// line names the sender's copy (store, folder and message ids, 32 hex digits each, separated
// by spaces), the rest is the submitted message as its file holds it. Pure: text in, result
// out; anything else gives MAPI_E_CORRUPT_DATA.
#pragma once
#include <string>
#include <string_view>

#include "mapi/message_data.h"
#include "mapi/store_layout.h"

namespace zv::mapi {

struct Submission {
  ObjectId store{}, folder{}, message{};  // where the sender's copy goes
  MessageData msg;
};

std::string encode_submission(const Submission &sub);
HRESULT decode_submission(std::string_view text, Submission &out);

}  // namespace zv::mapi
