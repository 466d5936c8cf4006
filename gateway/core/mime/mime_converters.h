// The converter classes between the parsed MIME tree and the neutral form, one per kind of
// content. mf2nf reads a GMime entity into an nfmessage; nf2mf writes into the writer's
// entity tree. Each returns 0 or a failure code; E_INVALIDARG for a missing argument.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <string>

#include "core/mime/mime_entity.h"
#include "core/mime/nfmessage.h"

// What the writer needs besides the message: the seed of its stable identifiers and a
// counter of the boundaries it made.
struct mime_write_ctx {
  std::string seed;
  int64_t time = 0;
  unsigned boundaries = 0;
  int depth = 0;
};

// What the reader carries through the walk: the nesting depth and the charset of each body.
struct mime_read_ctx {
  int depth = 0;
  std::string text_charset;
  std::string html_charset;
};

// Nesting (multipart levels plus embedded messages) deeper than this is refused.
constexpr int kMaxMimeDepth = 100;

struct mfsender {
  static uint32_t mf2nf(GMimeMessage *msg, nfmessage *out);
  static uint32_t nf2mf(mime_entity *target, const nfmessage *in);
};
struct mfsubject {
  static uint32_t mf2nf(GMimeMessage *msg, nfmessage *out);
  static uint32_t nf2mf(mime_entity *target, const nfmessage *in);
};
struct mfdate {
  static uint32_t mf2nf(GMimeMessage *msg, nfmessage *out);
  static uint32_t nf2mf(mime_entity *target, const nfmessage *in);
};
struct mfhash {
  static uint32_t mf2nf(GMimeMessage *msg, nfmessage *out);
  static uint32_t nf2mf(mime_entity *target, const nfmessage *in);
};
struct mfrecipients {
  static uint32_t mf2nf(GMimeMessage *msg, nfmessage *out);
  static uint32_t nf2mf(mime_entity *target, const nfmessage *in);
};
struct mftext {
  // flag 0 text body, 1 HTML body
  static uint32_t mf2nf(GMimeObject *entity, nfmessage *out, int flag, mime_read_ctx &ctx);
  static uint32_t nf2mf(mime_entity *target, const nfmessage *in, int flag);
};
struct mfattachment {
  static uint32_t mf2nf(GMimeObject *entity, nfmessage *out);
  static uint32_t nf2mf(mime_entity *parent, const nfatt *element);
};
struct mfembedmes {
  static uint32_t mf2nf(GMimeObject *entity, nfmessage *out, mime_read_ctx &ctx);
  static uint32_t nf2mf(mime_entity *parent, const nfatt *element, mime_write_ctx &ctx);
};

// The walk over a MIME tree (mf2nf.cpp) and the layout of a whole message (nf2mf.cpp).
uint32_t PassOther(GMimeObject *entity, const char *parent_subtype, nfmessage &out,
                   mime_read_ctx &ctx);
uint32_t mime_read_message(GMimeMessage *msg, nfmessage &out, mime_read_ctx &ctx);
uint32_t mime_write_message(const nfmessage &in, mime_entity &top, mime_write_ctx &ctx);
