/*
 * Turns a submission into its one-line header plus message text and back, checking the header
 * before the message is parsed.
 */
#include "mapi/outgoing.h"

#include "mapi/store_codec.h"

namespace zv::mapi {

std::string encode_submission(const Submission &sub) {
  return id_hex(sub.store) + " " + id_hex(sub.folder) + " " + id_hex(sub.message) + "\n" +
         encode_message(sub.msg);
}

HRESULT decode_submission(std::string_view text, Submission &out) {
  // Three 32-digit ids and two spaces make 98, so the newline is at 98 and the message begins at
  // 99.
  constexpr size_t kHeader = 3 * 32 + 2;
  if (text.size() <= kHeader || text[32] != ' ' || text[65] != ' ' || text[kHeader] != '\n')
    return MAPI_E_CORRUPT_DATA;
  if (!id_from_hex(text.substr(0, 32), out.store) ||
      !id_from_hex(text.substr(33, 32), out.folder) ||
      !id_from_hex(text.substr(66, 32), out.message))
    return MAPI_E_CORRUPT_DATA;
  return decode_message(text.substr(kHeader + 1), out.msg);
}

}  // namespace zv::mapi
