// A parsed MIME message (GMime underneath) together with the text it was made from, and
// its conversions to and from the neutral message form.
//
//   std::string text = mfmessage::read_file(path);   // empty on failure (recorded)
//   mfmessage mfm(text);
//   nfmessage nfm;
//   uint32_t rc = mfm.mf2nf(nfm);
//
//   mfmessage out;                                    // empty
//   rc = out.nf2mf(nfm);                              // out.text() is the new message
//   rc = out.write_file(path);
#pragma once

#include <cstdint>
#include <string>

#include "core/mime/nfmessage.h"

typedef struct _GMimeMessage GMimeMessage;

class mfmessage {
 public:
  // Keeps a copy of text and parses it; an empty text gives an empty message.
  explicit mfmessage(const std::string &text = std::string());
  ~mfmessage();
  mfmessage(const mfmessage &) = delete;
  mfmessage &operator=(const mfmessage &) = delete;

  // The whole file at path; an empty path gives "" without reading. A failed read records
  // 0xE0640002 (step "KXCOM_ReadFileEx(" + path + ")", function "read_file") on error stack 1
  // and gives "".
  static std::string read_file(const std::string &path);
  // Writes the message text to path: 0, E_INVALIDARG for an empty path, or the recorded
  // write failure.
  uint32_t write_file(const std::string &path);

  // Converts the parsed message into out, which must be freshly constructed. 0 or the code
  // of the first failing step (recorded on error stack 1).
  uint32_t mf2nf(nfmessage &out);
  uint32_t mf2nf(nfmessage *out) { return out ? mf2nf(*out) : 0x80070057u; }
  // Builds the message from in; the object must be empty. Afterwards text() is the
  // assembled message.
  uint32_t nf2mf(const nfmessage &in);

  // The message text: the text it was made from, or the one nf2mf assembled.
  const std::string &text() const { return text_; }
  std::string AsString() const { return text_; }
  // The parsed message, parsed from text() on first use; null for an empty text. Owned by
  // this object.
  GMimeMessage *gmime();

 private:
  std::string text_;
  GMimeMessage *message_ = nullptr;
  bool parsed_ = false;
};
