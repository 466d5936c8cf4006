// The MAPI-style layer's store-file readers on arbitrary bytes: message files (with their
// embedded messages), property documents, profile/store/address-book/named-property
// documents, outgoing submission entries and OLE compound files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mapi/cfb_file.h"
#include "mapi/outgoing.h"
#include "mapi/store_codec.h"
#include "mapi/store_docs.h"

using namespace zv::mapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  MessageData m;
  if (decode_message(text, m) == S_OK) {
    MessageData again;
    if (decode_message(encode_message(m), again) != S_OK) __builtin_trap();
  }
  Submission sub;
  if (decode_submission(text, sub) == S_OK) {
    Submission again;
    if (decode_submission(encode_submission(sub), again) != S_OK) __builtin_trap();
  }
  PropMap props;
  decode_props_doc(text, props);
  ProfileDoc p;
  decode_profile(text, p);
  StoreDoc s;
  decode_store(text, s);
  std::vector<UserDoc> users;
  decode_users(text, users);
  NamedDoc n;
  decode_named(text, n);
  StgNode root;
  if (cfb_parse(text, root) == S_OK) {
    std::string out;
    cfb_write(root, out);
  }
  return 0;
}
