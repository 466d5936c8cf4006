// Per-message state for talking to the S/MIME module through one user's crypto context:
// message mode feeds the encoder part by part, text mode builds the header text of a
// delivery report, and the decode wrappers pass the decoder's results through unchanged.
// The caller holds the crypto context's lock around every call (destruction included).
#pragma once
#include <cstdint>
#include <string>

#include "tmrsmime.h"

class cryptoctx;
struct nfmessage;

class encdecctx {
 public:
  encdecctx() = default;
  encdecctx(const encdecctx &) = delete;
  encdecctx &operator=(const encdecctx &) = delete;
  ~encdecctx();  // frees the decode result through the context's handle

  uint32_t EncodeInit(bool text_mode);
  uint32_t BeginMainMessage();
  uint32_t EndMainMessage();
  uint32_t BeginAttachedMessage();
  uint32_t EndAttachedMessage();
  uint32_t AddFrom(const std::string &name, const std::string &address, bool text_mode);
  uint32_t AddTo(const std::string &name, const std::string &address, bool text_mode);
  uint32_t AddCc(const std::string &name, const std::string &address, bool text_mode);
  uint32_t AddBcc(const std::string &name, const std::string &address, bool text_mode);
  uint32_t AddSubject(const std::string &subject, bool text_mode);
  uint32_t AddDate(bool text_mode);
  uint32_t AddText(const std::string &text);
  uint32_t AddHtml(const std::string &html);
  uint32_t AddAttachment(const std::string &file_name, const std::string &data,
                         const std::string &content_id);
  uint32_t EncodeFinal(bool text_mode);

  int NotUseSkzi();
  // inner receives the decrypted inner message (MHA_smime_free) or null; see MHA_decode_init.
  int DecodeInit(MHA_SMIME *message, MHA_SMIME **inner);
  int DecodeExtract(MHA_OBJECT **out);
  int DecodeFinal();
  int ObjectFree(MHA_OBJECT *object);
  // Header scan of the message's first attachment (a file attachment): flags gets the
  // protection flags. 0 or 0xE0030001.
  uint32_t IsProtected(const nfmessage &message);

  cryptoctx *crypto = nullptr;  // not owned
  std::string subject;
  std::string data;
  std::string hash;
  uint32_t InputMessageFlags = 0;
  uint32_t InSaveType = 0;
  uint32_t OutputMessageFlags = 0;
  uint32_t NotifyFlags = 0;
  uint32_t flags = 0;
  // Non-empty: the package is this Bcc recipient's own copy (MHD_BCC_COPY).
  std::string bcc_recipient;
  MHA_RESULT *result = nullptr;  // owned
};
