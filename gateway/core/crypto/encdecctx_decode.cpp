// encdecctx: the decoder wrappers and the protection test of a received message.
#include <cstring>
#include <vector>

#include "core/crypto/cryptoctx.h"
#include "core/crypto/encdecctx.h"
#include "core/mime/nfmessage.h"
#include "core/shared/func_trace.h"
#include "zcom.h"

namespace {

MHA_CTX *handle(const encdecctx &codec) {
  return codec.crypto != nullptr ? codec.crypto->ctx : nullptr;
}

}  // namespace

int encdecctx::NotUseSkzi() { return MHA_NotUseSkzi(handle(*this)); }

// Starts a decode whose record stays in result until the next DecodeInit or the destructor frees
// it.
int encdecctx::DecodeInit(MHA_SMIME *message, MHA_SMIME **inner) {
  if (result != nullptr) {  // an earlier decode's record would otherwise be lost
    MHA_result_free(handle(*this), result);
    result = nullptr;
  }
  int word = static_cast<int>(flags);
  const int rc = MHA_decode_init(handle(*this), message, &word, &result, inner);
  // Stored whatever rc is, so flags holds the module's word even after a failed start, and a later
  // decode begins from that value.
  flags = static_cast<uint32_t>(word);
  return rc;
}

int encdecctx::DecodeExtract(MHA_OBJECT **out) { return MHA_decode_extract(handle(*this), out); }

int encdecctx::DecodeFinal() { return MHA_decode_final(handle(*this)); }

// An object from DecodeExtract goes back through the handle of the same context.
int encdecctx::ObjectFree(MHA_OBJECT *object) { return MHA_object_free(handle(*this), object); }

uint32_t encdecctx::IsProtected(const nfmessage &message) {
  uint32_t rc = 0;
  func_trace_ret trace("encdecctx::IsProtected", kTraceMessage, &rc);
  if (message.atts.empty() || message.atts.front().simple == nullptr) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, 0x80070057u, "first attachment", "encdecctx::IsProtected");
    rc = 0xE0030001u;
    return rc;
  }
  const std::string &data = message.atts.front().simple->data;
  // The record's Data is a writable pointer while the message is const, so the module gets a copy,
  // which lives until this method returns.
  std::vector<BYTE> copy(data.begin(), data.end());
  MHA_SMIME record;
  std::memset(&record, 0, sizeof record);
  record.Data = copy.data();
  record.Length = static_cast<DWORD>(copy.size());
  int word = static_cast<int>(flags);
  if (MHA_smime_info(handle(*this), &record, &word) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, 0xE0030001u, "MHA_smime_info", "encdecctx::IsProtected");
    rc = 0xE0030001u;
    return rc;
  }
  // Reached only on success: after an error flags keeps its earlier value, unlike in DecodeInit.
  flags = static_cast<uint32_t>(word);
  return rc;
}
