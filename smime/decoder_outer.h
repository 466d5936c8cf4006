// The outer layer of a received package: header scan, signed-message split, message
// signature check.
#pragma once
#include "decoder_lines.h"
#include "decoder_state.h"
#include "tmrsmime.h"

namespace smime {

// Reads the outer header at cursor; on success the cursor is advanced (after the
// Content-Type line of a signed message, to the body of an enveloped one) and flags holds the
// protection bits. 0 or kFormatResult.
int read_smime_header(MHA_CTX *context, DecoderState *state, Cursor &cursor, int32_t &flags);
// Splits the signed message at cursor: cursor becomes the signed inner package and the
// decoded signature goes into state.Signature. 0, kFormatResult or -1.
int delete_smime_sign(MHA_CTX *context, DecoderState &state, Cursor &cursor);
// Checks the message signature over state.SignedContent. 0 correct, 1 not correct, -1.
int check_smime_sign(MHA_CTX *context, DecoderState &state);
// The X-Message-Hash text of the header block at the start of data (empty when there is
// none, or when its line is not 9 to 127 bytes long after the colon).
std::string header_message_hash(const uint8_t *data, size_t n);

}  // namespace smime
