// The store's files as text: properties, messages and the other JSON documents of a store.
// Pure: bytes in, result out. Every count, size and nesting level of what is read is
// checked; a document that breaks a limit or does not have the expected shape gives
// MAPI_E_CORRUPT_DATA.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mapi/message_data.h"

namespace zv::mapi {

struct CodecLimits {
  size_t max_document_bytes = size_t{1} << 33;  // 8 GiB
  int max_json_depth = 1200;                    // brackets, before parsing
  int max_embedded_depth = 100;                 // messages inside messages
  size_t max_props = 65536;                     // per object
  size_t max_recipients = 100000;
  size_t max_attachments = 10000;
  size_t max_multi_values = 100000;
  uint64_t max_value_bytes = uint64_t{1} << 32;  // one property, 64-bit count
};

HRESULT decode_message(std::string_view text, MessageData &out, const CodecLimits &limits = {});
std::string encode_message(const MessageData &msg);

HRESULT decode_props_doc(std::string_view text, PropMap &out, const CodecLimits &limits = {});
std::string encode_props_doc(const PropMap &props);

// Base64 of bytes and back; false for text that is not base64.
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string &out);

// Deepest bracket nesting of JSON text outside strings (stops counting past limit).
int json_depth(std::string_view text, int limit);

}  // namespace zv::mapi
