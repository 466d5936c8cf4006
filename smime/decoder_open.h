// The opened layer of a package (after decryption and decompression): the signed-message
// split, the inner package, the content hash and the checks.
#pragma once
#include <cstdint>

#include "decoder_lines.h"
#include "decoder_state.h"
#include "tmrsmime.h"

namespace smime {

// cursor holds the layer; f the protection bits found. The held result gets the report
// lines. 0, 1 (a signature is not correct), kFormatResult or -1.
int open_layer(MHA_CTX *context, DecoderState &state, Cursor cursor, int32_t f, int *flags);

}  // namespace smime
