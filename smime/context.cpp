// Context life cycle: create, e-mail, close, and the exports that do nothing here.
#include <cstring>
#include <new>

#include "smime_context.h"
#include "smime_errors.h"
#include "tmr_conf.h"

using namespace smime;

namespace smime {

// Joins data and kept, in that order, and empties the store only after both are copied. On failure
// the store keeps its contents, while out may hold a part of them.
bool TempText::read_back(SecureBuffer &out) {
  out.clear();
  if (!out.reserve(data.size() + kept.size()) || !out.append(data.data(), data.size()) ||
      !out.append(kept.data(), kept.size()))
    return false;
  reset();
  return true;
}

char sort_letter(uint32_t mode) {
  switch (mode) {
    case 1:
      return 'D';
    case 2:
      return 'M';
    case 3:
      return 'Y';
    default:
      return 'N';
  }
}

}  // namespace smime

// The configuration section of the module ("TmrSmime") into buffer; false when it does not
// fit.
static bool ZD_GetRegistryKeyString(char *buffer, size_t size) {
  const char *section = TMR_ConfSection();
  // The added 1 makes room for the NUL, so the strcpy below cannot overrun the buffer.
  if (section == nullptr || std::strlen(section) + 1 > size) return false;
  std::strcpy(buffer, section);
  return true;
}

extern "C" {

ZV_EXPORT int MHA_create_context(MHA_CTX **context) {
  if (context == nullptr) return -1;
  *context = nullptr;
  MHA_CTX *ctx = new (std::nothrow) MHA_CTX();
  if (ctx == nullptr) {
    push_step("malloc", "MHA_create_context");
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  if (!ZD_GetRegistryKeyString(ctx->SectionName, sizeof ctx->SectionName)) {
    push_step("ZD_GetRegistryKeyString", "MHA_create_context");
    push_error(kStack1, kErrRegistryKey);
    delete ctx;
    return -1;
  }
  // From here on each failure must delete ctx itself: the caller's pointer was set to null at the
  // start and is filled only on success, so the caller has nothing to close.
  if (CCA_create_context(&ctx->Cca) != 0) {
    push_step("CCA_create_context", "MHA_create_context");
    delete ctx;
    return -1;
  }
  // Tells MHA_close_context that there is a gateway context to close.
  ctx->CryptoOpen = 1;
  *context = ctx;
  return 0;
}

ZV_EXPORT int MHA_set_email_to_context(MHA_CTX *context, const char *email) {
  if (context == nullptr) return -1;
  context->Email = email;
  CCA_set_email_to_context(context->Cca, email);
  return 0;
}

ZV_EXPORT int MHA_NotUseSkzi(MHA_CTX *context) {
  // Reduces the flag to 1 or 0; a null context counts as 0.
  return context != nullptr && context->NotUseSkzi != 0 ? 1 : 0;
}

ZV_EXPORT int MHA_CheckExpiringCertKey(MHA_CTX *, void *, void *) { return 0; }
ZV_EXPORT int MHA_CheckRAUpdate(MHA_CTX *) { return 0; }

// Encoder and decoder state go first, because the decoder's release hook still works through the
// context. The gateway context is closed after them and the memory is freed last. A null context
// is accepted as already closed.
ZV_EXPORT int MHA_close_context(MHA_CTX *context) {
  if (context == nullptr) return 0;
  release_encoder(context);
  context->Notify.reset();
  if (context->ReleaseDecoder != nullptr) context->ReleaseDecoder(context);
  if (context->CryptoOpen != 0) CCA_close_context(context->Cca);
  delete context;
  return 0;
}

}  // extern "C"
