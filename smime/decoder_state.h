// The decoder's state inside the module context (MHA_CTX::Decoder): the result being built
// and its verification report. Made on first use; released by MHA_decode_final,
// MHA_zcert_final and MHA_close_context through MHA_CTX::ReleaseDecoder.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "secure_buffer.h"
#include "tmrsmime.h"

namespace smime {

// One item of the object chain; object is null once handed out.
struct ChainNode {
  int32_t attachment = 0;
  int32_t level = 0;
  MHA_OBJECT *object = nullptr;
};

// The hash text of one attachment's data, as computed during the decode (part_hash.h).
struct PartHash {
  const MHA_OBJECT *object = nullptr;
  const BYTE *data = nullptr;
  DWORD length = 0;
  std::string text;
};

// Levels the boundary marks cover: the main message and 127 nested messages.
constexpr int kLevels = 128;

struct DecoderState {
  MHA_RESULT *Result = nullptr;  // held until handed to the caller
  bool ReportOpen = false;
  SecureBuffer Report;  // the report text being written (in memory, wiped)
  // object chain and boundary state of the inner package
  std::vector<ChainNode> Chain;
  size_t Cursor = 0;
  int32_t ObjectLevel = 0;
  std::string BoundaryDecode;
  std::array<int32_t, kLevels> IsBoundaryDecode{};
  // working buffers: the opened layer, the signed content and the message signature
  SecureBuffer Opened;
  SecureBuffer SignedContent;
  SecureBuffer Signature;
  // sender of level 0 for the address-in-certificate test
  int32_t SenderType = 1;
  std::string SenderAddress;
  bool SenderSeen = false;
  int32_t AddressCheck = 1;
  int32_t MismatchWarning = 0;
  int32_t AttachFailure = 0;
  char TransferCode = 'N';
  // X-Message-Hash of the signature part's header block of the last signed layer read
  std::string SignaturePartHash;
  // hashes of the attachments of this decode, each computed once
  std::vector<PartHash> PartHashes;
};

// Frees every object still in the chain and empties it.
void free_chain(MHA_CTX *context, DecoderState &state);
// Drops everything one decode left (chain, buffers, result) except the state object.
void reset_decode(MHA_CTX *context, DecoderState &state);

// The context's decoder state, made on first use; null without memory.
DecoderState *decoder_state(MHA_CTX *context);
// Releases the result still held and the report (the state object stays).
void release_result(MHA_CTX *context);

}  // namespace smime
