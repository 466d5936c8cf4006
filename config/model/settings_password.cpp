#include "model/settings_password.h"

#include <string.h>

#include "gost3411.h"
#include "model/kv_write.h"
#include "model/texts.h"
#include "tmr_conf.h"
#include "zcom_conf.h"

namespace tmrconf {
namespace {

constexpr char kHash[] = "Hash";
// Large enough that a stored value longer than a digest is read (and refused), not taken
// for a missing one.
constexpr uint32_t kStoredLimit = 260;

enum class Stored { kNone, kSet };

// The stored value into buffer; kNone for a missing key or file and for one byte.
Stored ReadStored(uint8_t *buffer, uint32_t *length) {
  TmrConfKey *key = nullptr;
  if (ZV_FAILED(TMR_ConfOpenKey(&key, TMR_ConfSection(), TMR_KEY_READ, nullptr)))
    return Stored::kNone;
  *length = kStoredLimit;
  const ResultCode rc = TMR_ConfQueryValue(key, kHash, buffer, length, TMR_CONF_BINARY);
  TMR_ConfCloseKey(key);
  if (rc == ZE_CONF_NO_KEY || rc == ZE_CONF_NO_SECTION) return Stored::kNone;
  if (ZV_FAILED(rc)) {
    *length = 0;  // there but unreadable: a password nobody can match
    return Stored::kSet;
  }
  return *length == 1 ? Stored::kNone : Stored::kSet;
}

}  // namespace

void PasswordDigest(const char *text, size_t length, uint8_t out[kDigestSize]) {
  // The context holds the text's last block and, for a short text, a control sum equal to
  // it: wiped with the rest.
  Gost3411Ctx ctx;
  Gost3411Init(ctx);
  Gost3411Update(ctx, text, length < kPasswordCounted ? length : kPasswordCounted);
  Gost3411Final(ctx, out);
  Wipe(&ctx, sizeof ctx);
}

bool SameDigest(const uint8_t *a, const uint8_t *b, size_t n) {
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

void Wipe(void *data, size_t n) { explicit_bzero(data, n); }

GateResult RunPasswordGate(PasswordPrompt &prompt, Messages &messages) {
  uint8_t stored[kStoredLimit];
  uint32_t length = 0;
  if (ReadStored(stored, &length) == Stored::kNone) return {true, 0};
  uint8_t typed[kDigestSize];
  if (!prompt.Ask(text::kAskPassword, typed)) return {false, 0};
  const bool match = length == kDigestSize && SameDigest(typed, stored, kDigestSize);
  Wipe(typed, sizeof typed);
  if (!match) {
    messages.Show(text::kWrongPassword, Icon::kError);
    return {false, 0};
  }
  return {true, 1};
}

ResultCode StoreNoPassword() {
  return KvWrite(TMR_ConfSection(), [](TmrConfKey *key) {
    const uint8_t none = 0;
    return TMR_ConfSetValue(key, kHash, &none, 1, TMR_CONF_BINARY);
  });
}

ResultCode StorePasswordDigest(const uint8_t digest[kDigestSize]) {
  return KvWrite(TMR_ConfSection(), [digest](TmrConfKey *key) {
    return TMR_ConfSetValue(key, kHash, digest, kDigestSize, TMR_CONF_BINARY);
  });
}

}  // namespace tmrconf
