// Handing out the decoded objects and ending a decode.
#include <strings.h>

#include <cstring>

#include "decode_result.h"
#include "decoder_state.h"
#include "smime_context.h"

namespace smime {
namespace {

// "ЭЦП.tms" in windows-1251.
constexpr char kRecordFileRussian[] = "\xDD\xD6\xCF.tms";

// The Latin name matches in any ASCII case, while the windows-1251 name must match byte for byte.
bool is_record_file(const MHA_OBJECT *o) {
  return o->Type == MHD_ATTACHMENT && o->NameAttachment != nullptr &&
         (strcasecmp(o->NameAttachment, "TMRSIGN.TMS") == 0 ||
          std::strcmp(o->NameAttachment, kRecordFileRussian) == 0);
}

}  // namespace
}  // namespace smime

using namespace smime;

extern "C" {

// Hands out one chain object per call and clears its slot, so the caller owns it from then on. The
// return value is 0 in every case; a null *out marks the end.
ZV_EXPORT int MHA_decode_extract(MHA_CTX *context, MHA_OBJECT **out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (context == nullptr || context->Decoder == nullptr) return 0;
  auto &state = *static_cast<DecoderState *>(context->Decoder);
  while (state.Cursor < state.Chain.size()) {
    MHA_OBJECT *o = state.Chain[state.Cursor].object;
    state.Chain[state.Cursor++].object = nullptr;
    if (o == nullptr) continue;
    // A hidden record file is released here because its slot is already cleared, and the loop goes
    // on to the next object.
    if ((context->InSmimeFlag & MHD_HIDE_SIGN_FILES) && is_record_file(o)) {
      MHA_object_free(context, o);
      continue;
    }
    *out = o;
    return 0;
  }
  return 0;
}

ZV_EXPORT int MHA_decode_final(MHA_CTX *context) {
  if (context == nullptr || context->Decoder == nullptr) return 0;
  reset_decode(context, *static_cast<DecoderState *>(context->Decoder));
  return 0;
}

}  // extern "C"
