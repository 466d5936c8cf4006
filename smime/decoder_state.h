// The decoder's state inside the module context (MHA_CTX::Decoder): the result being built
// and its verification report. Made on first use; released by MHA_decode_final,
// MHA_zcert_final and MHA_close_context through MHA_CTX::ReleaseDecoder.
#pragma once
#include "secure_buffer.h"
#include "tmrsmime.h"

namespace smime {

struct DecoderState {
  MHA_RESULT *Result = nullptr;  // held until handed to the caller
  bool ReportOpen = false;
  SecureBuffer Report;           // the report text being written (in memory, wiped)
};

// The context's decoder state, made on first use; null without memory.
DecoderState *decoder_state(MHA_CTX *context);
// Releases the result still held and the report (the state object stays).
void release_result(MHA_CTX *context);

}  // namespace smime
