// MAPI memory chains and the store-file and outgoing-entry readers on damaged input.
#include <gtest/gtest.h>

#include "mapi/mapi_api.h"
#include "mapi/outgoing.h"
#include "mapi/store_codec.h"

using namespace zv::mapi;

TEST(MapiAlloc, MoreBlocksAreFreedWithTheirHead) {
  void *head = nullptr, *more = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &head), S_OK);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(MAPIAllocateMore(1000, head, &more), S_OK);
  // A linked block is not a chain head; freeing it alone is refused.
  EXPECT_NE(MAPIFreeBuffer(more), 0u);
  EXPECT_EQ(MAPIAllocateMore(8, more, &more), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPIFreeBuffer(head), 0u);  // ASan reports a leak if the chain is not freed
}

MessageData sample_message(int depth) {
  MessageData m;
  put(m.props, make_text(PR_SUBJECT_A, "\xCF\xF0\xE8\xE2\xE5\xF2 \x98"));  // 8-bit bytes kept
  put(m.props, make_long(PR_MESSAGE_FLAGS, 9));
  PropValue mv;
  mv.tag = PR_EMS_AB_PROXY_ADDRESSES_A;
  mv.mv = {"SMTP:a@b", "smtp:\xE0@b"};
  put(m.props, mv);
  PropMap r;
  put(r, make_long(PR_RECIPIENT_TYPE, MAPI_TO));
  m.recipients.push_back(r);
  AttachData a;
  a.num = 0;
  put(a.props, make_binary(PR_ATTACH_DATA_BIN, std::string("\0\1\2\xFF", 4)));
  a.storage = "cfb bytes";
  if (depth > 0) a.embedded.push_back(sample_message(depth - 1));
  m.attachments.push_back(a);
  m.next_attach_num = 1;
  return m;
}

TEST(MapiCodec, MessageRoundTripsWithEmbeddedMessages) {
  MessageData m = sample_message(3);
  MessageData back;
  ASSERT_EQ(decode_message(encode_message(m), back), S_OK);
  EXPECT_EQ(encode_message(back), encode_message(m));
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].storage, "cfb bytes");
  EXPECT_EQ(*find(back.props, PR_SUBJECT_A), *find(m.props, PR_SUBJECT_A));
}

TEST(MapiCodec, DamagedDocumentsAreCorruptData) {
  std::string good = encode_message(sample_message(1));
  std::vector<std::string> bad = {
      "",
      "{",
      good.substr(0, good.size() / 2),                                    // cut short
      R"({"props":{"0x0037001E":5}})",                                    // wrong JSON type
      R"({"props":{"0x0037001E":"x","0x0037001F":"y"}})",                 // one id, two types
      R"({"props":{"0x0037000D":"x"}})",                                  // an object is not stored
      R"({"props":{"0x37001E":"x"}})",                                    // malformed tag
      R"({"props":{"0x0FFF0102":"!!!!"}})",                               // not base64
      R"({"props":{"0x0037001E":"\u0100"}})",                             // not an 8-bit byte
      R"({"props":{},"attach":[{"num":0,"props":{}}],"next_attach":0})",  // number not below next
      R"({"props":{},"attach":[{"num":0,"props":{}},{"num":0,"props":{}}],"next_attach":2})",
      R"({"props":{},"next_attach":-1})",
      std::string(5000, '[') + std::string(5000, ']'),
  };
  for (const auto &text : bad) {
    MessageData m;
    EXPECT_EQ(decode_message(text, m), MAPI_E_CORRUPT_DATA) << text.substr(0, 80);
  }
}

TEST(MapiCodec, OutgoingEntriesRoundTripAndDamagedOnesAreCorruptData) {
  Submission sub{new_id(), new_id(), new_id(), sample_message(1)};
  std::string good = encode_submission(sub);
  Submission back;
  ASSERT_EQ(decode_submission(good, back), S_OK);
  EXPECT_EQ(back.store, sub.store);
  EXPECT_EQ(back.folder, sub.folder);
  EXPECT_EQ(back.message, sub.message);
  EXPECT_EQ(encode_message(back.msg), encode_message(sub.msg));
  std::string ids = good.substr(0, 98);
  std::vector<std::string> bad = {
      "",
      ids,                                                     // no message
      ids + "\n",                                              // empty message
      ids + " " + good.substr(98),                             // no line end after the ids
      good.substr(1),                                          // an id cut short
      "X" + good.substr(1),                                    // not a hex digit
      std::string(ids).replace(32, 1, "-") + good.substr(98),  // wrong separator
      ids + "\n{",                                             // message cut short
  };
  for (const auto &text : bad) {
    Submission s;
    EXPECT_EQ(decode_submission(text, s), MAPI_E_CORRUPT_DATA) << text.substr(0, 110);
  }
}

TEST(MapiCodec, EmbeddedNestingIsLimitedTo100Levels) {
  MessageData ok;
  ASSERT_EQ(decode_message(encode_message(sample_message(100)), ok), S_OK);
  EXPECT_EQ(decode_message(encode_message(sample_message(101)), ok), MAPI_E_CORRUPT_DATA);
}
