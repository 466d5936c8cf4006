// Internals of the encoder shared by the inner package, the attachment signature records and
// the outer layer.
#pragma once
#include <string>
#include <string_view>

#include "smime_context.h"

namespace smime {

// Signing with per-attachment signatures (0x2 set, 0x40 clear).
inline bool attachment_signatures_on(const MHA_CTX *ctx) {
  return (ctx->EncodeFlags & MHD_SIGNED_DATA) && !(ctx->EncodeFlags & MHD_NO_ATTACH_SIGN);
}

// Records a failed encoder step: pushes "step" "function" (and the code to both stacks when
// it is not 0), flushes stack 1, drops the encoder state and poisons the encoder. -1.
int fail_encode(MHA_CTX *ctx, const char *step, const char *function, uint32_t code = 0);

// Boundary of a level: the template with the level as 3 upper-case hexadecimal digits.
std::string level_boundary(const MHA_CTX *ctx, int level);
// "----_=_NextPart_%03X_" template tail for the time t: "_%08X.%08X" of t and ~t.
std::string make_boundary_template(int64_t t);
// "----_=_SignedPart_000_%08X.%08X".
std::string make_signed_boundary(int64_t t);

// One data part of a level (attachment, message text, signature records) with its headers;
// the raw bytes go to the hash stream when to_hash. false without memory.
bool write_data_part(MHA_CTX *ctx, std::string_view name, int position, int method,
                     const uint8_t *data, size_t n, const char *content_id, bool to_hash);

// The attachment's signature node (and archive copy). consumed is set when the attachment is
// a signature-record file carried into the level's records. 0 or -1.
int add_sign_to_attachment(MHA_CTX *ctx, const MHA_OBJECT *object, bool &consumed);
// The level's records into ctx->Records; ctx->RecordPresent tells whether there are any.
int create_attached_sign(MHA_CTX *ctx);

// The display text of an address: name, or the address when the name is empty.
std::string display_of(const char *name, const char *address);
// The address part: the address for "SMTP", else TYPE ":" address (type upper-cased).
std::string address_part(const char *type, const char *address);
std::string upper(const char *text);

}  // namespace smime
