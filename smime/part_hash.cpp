/*
 * Finds the hash text of an attachment by a linear search in the decoder state's list and computes
 * it only on a miss. Without a decoder state each call hashes again and stores nothing.
 */
#include "part_hash.h"

#include "decoder_state.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "text_codings.h"

namespace smime {

namespace {

bool hash_text(MHA_CTX *context, const MHA_OBJECT *object, std::string &out, const char *function) {
  CcaBlob blob{object->DataAttachment, object->LengthAttachment};
  CcaBlob hash{nullptr, 0};
  if (CCA_hash_mem(context->Cca, &blob, &hash) != 0) {
    push_crypto_error(context);
    push_step("CCA_hash_mem", function);
    return false;
  }
  out = hash_to_text(hash.Data, hash.Length);
  CCA_free(context->Cca, hash.Data);
  return true;
}

}  // namespace

bool attachment_hash_text(MHA_CTX *context, const MHA_OBJECT *object, std::string &out,
                          const char *function) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  if (state != nullptr) {
    for (const PartHash &known : state->PartHashes) {
      // The data pointer and length must match too, because wrap_attachment swaps an object's data
      // in place and a text stored earlier would then describe the old bytes.
      if (known.object == object && known.data == object->DataAttachment &&
          known.length == object->LengthAttachment) {
        out = known.text;
        return true;
      }
    }
  }
  if (!hash_text(context, object, out, function)) return false;
  if (state != nullptr)
    state->PartHashes.push_back({object, object->DataAttachment, object->LengthAttachment, out});
  return true;
}

}  // namespace smime
