// The digests a decode's checks need of its large blocks (the signed content and each
// attachment: the message and attachment hash lines, the message signature and each
// attachment's signature record) computed side by side before the checks, and dropped after
// them (zdms.h, CCA_digest_ahead).
#pragma once
#include <vector>

#include "decoder_state.h"
#include "zdms.h"

namespace smime {

class DigestsAhead {
 public:
  explicit DigestsAhead(const DecoderState &state) {
    std::vector<CcaBlob> blocks;
    blocks.push_back(
        {const_cast<BYTE *>(state.SignedContent.data()), DWORD(state.SignedContent.size())});
    for (const ChainNode &node : state.Chain)
      if (node.attachment && node.object != nullptr && node.object->DataAttachment != nullptr)
        blocks.push_back({node.object->DataAttachment, node.object->LengthAttachment});
    CcaBlob signature{const_cast<BYTE *>(state.Signature.data()), DWORD(state.Signature.size())};
    CCA_digest_ahead(blocks.data(), DWORD(blocks.size()),
                     state.Signature.size() != 0 ? &signature : nullptr);
  }
  ~DigestsAhead() { CCA_forget_digests(); }
  DigestsAhead(const DigestsAhead &) = delete;
  DigestsAhead &operator=(const DigestsAhead &) = delete;
};

}  // namespace smime
