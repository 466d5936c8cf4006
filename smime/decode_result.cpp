/*
 * Holds the decoder's state for a context and builds the check result in it. create_result opens
 * an empty result and its report, write_report adds text while the report is open, close_result
 * moves the text into the result, and take_result hands the result over. The calls must come in
 * that order, because the later ones fail or give null without an open or held result. The state
 * is created on first use and released through a hook kept in the context.
 */
#include "decode_result.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder_state.h"
#include "smime_context.h"
#include "smime_errors.h"

namespace smime {
namespace {

void release_state(MHA_CTX *context) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  if (state == nullptr) return;
  // Must run while context->Decoder is still set, because release_result finds the state through
  // it.
  reset_decode(context, *state);
  delete state;
  context->Decoder = nullptr;
  context->ReleaseDecoder = nullptr;
}

void push_no_memory(const char *function) {
  push_error(kStack1, kErrStep, "malloc", function);
  push_error(kStackBoth, kErrNoMemory);
}

}  // namespace

// Gives null only when memory runs out. Installing the hook lets the context's closing code
// release the state without knowing its type.
DecoderState *decoder_state(MHA_CTX *context) {
  if (context->Decoder != nullptr) return static_cast<DecoderState *>(context->Decoder);
  auto *state = new (std::nothrow) DecoderState;
  if (state == nullptr) return nullptr;
  context->Decoder = state;
  context->ReleaseDecoder = release_state;
  return state;
}

void free_chain(MHA_CTX *context, DecoderState &state) {
  // The nodes do not free their objects when the list is cleared, so each object is freed first.
  for (ChainNode &node : state.Chain) MHA_object_free(context, node.object);
  state.Chain.clear();
  state.PartHashes.clear();
  state.Cursor = 0;
  state.ObjectLevel = 0;
  state.IsBoundaryDecode.fill(0);
  state.BoundaryDecode.clear();
}

// Brings the state back to its starting values for another decode, keeping the allocation.
// SenderType starts at 1, not 0.
void reset_decode(MHA_CTX *context, DecoderState &state) {
  release_result(context);
  free_chain(context, state);
  state.Opened.clear();
  state.SignedContent.clear();
  state.Signature.clear();
  state.SenderAddress.clear();
  state.SenderSeen = false;
  state.SenderType = 1;
  state.AttachFailure = 0;
}

void release_result(MHA_CTX *context) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  if (state == nullptr) return;
  // A result already handed out by take_result is no longer referenced here, so it is not freed.
  MHA_result_free(context, state->Result);
  state->Result = nullptr;
  state->Report.clear();
  state->ReportOpen = false;
}

int create_result(MHA_CTX *context) {
  DecoderState *state = decoder_state(context);
  if (state == nullptr) {
    push_no_memory("create_result");
    return -1;
  }
  // A result left from before is freed here, so a pointer got earlier from held_result becomes
  // invalid.
  release_result(context);
  // Zeroed memory makes the signer list and the report pointer start as null, which
  // add_cert_to_chain and close_result rely on.
  auto *result = static_cast<MHA_RESULT *>(std::calloc(1, sizeof(MHA_RESULT)));
  if (result == nullptr) {
    push_no_memory("create_result");
    return -1;
  }
  result->StatusDecrypt = MHA_NOT_SIGNED;
  result->StatusSign = MHA_NOT_SIGNED;
  state->Result = result;
  state->ReportOpen = true;
  return 0;
}

int write_report(MHA_CTX *context, std::string_view text) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  if (state == nullptr || !state->ReportOpen || !state->Report.append(text)) {
    push_error(kStack1, kErrStep, "WriteFile", "write_string_to_tempfile");
    push_error(kStackBoth, kErrWriteTemp);
    return -1;
  }
  return 0;
}

int close_result(MHA_CTX *context) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  if (state == nullptr || state->Result == nullptr || !state->ReportOpen) {
    push_step("save_tempfile", "close_result");
    return -1;
  }
  // The report is closed before the text is taken, so a second call fails even if this one does
  // not finish.
  state->ReportOpen = false;
  // Ownership of the text moves from the buffer to the result, without a copy.
  uint8_t *text = state->Report.release();
  if (text == nullptr) {
    push_step("save_tempfile", "close_result");
    return -1;
  }
  std::free(state->Result->Report);
  state->Result->Report = reinterpret_cast<char *>(text);
  return 0;
}

// Only lends the result; the state still owns it.
MHA_RESULT *held_result(MHA_CTX *context) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  return state != nullptr ? state->Result : nullptr;
}

// Ownership passes to the caller. Afterwards held_result gives null and add_cert_to_chain returns
// -1 until a new result is created.
MHA_RESULT *take_result(MHA_CTX *context) {
  auto *state = static_cast<DecoderState *>(context->Decoder);
  if (state == nullptr) return nullptr;
  MHA_RESULT *result = state->Result;
  state->Result = nullptr;
  return result;
}

// Keeps one entry per signer name. On 0 the certificate has been taken over or freed and the
// caller's pointer is null; on -1 the caller still owns it.
int add_cert_to_chain(MHA_CTX *context, int32_t status, const char *name, PCCA_CERT *signer_cert) {
  MHA_RESULT *result = held_result(context);
  if (result == nullptr || name == nullptr) return -1;
  // Points at the slot to fill, either the list head or the last Next, so new signers are added at
  // the end and an empty list needs no special case.
  MHA_ATTACH_SIGNER **link = &result->AttachmentSigners;
  for (MHA_ATTACH_SIGNER *node = *link; node != nullptr; node = node->Next) {
    if (std::strcmp(node->Name, name) == 0) {
      // The first nonzero status sticks: 0, then 5, then 7 leaves 5. A later good signature does
      // not clear an earlier failure.
      if (node->Status == 0) node->Status = status;
      CCA_cert_free(context->Cca, *signer_cert);
      *signer_cert = nullptr;
      return 0;
    }
    link = &node->Next;
  }
  auto *node = static_cast<MHA_ATTACH_SIGNER *>(std::calloc(1, sizeof(MHA_ATTACH_SIGNER)));
  char *copy = strdup(name);
  // Either allocation may have failed alone; free accepts null, so both can be released without a
  // test.
  if (node == nullptr || copy == nullptr) {
    std::free(node);
    std::free(copy);
    push_no_memory("add_cert_to_chain");
    return -1;
  }
  node->Status = status;
  node->Name = copy;
  node->Cert = *signer_cert;
  *signer_cert = nullptr;
  *link = node;
  return 0;
}

}  // namespace smime
