// The settings password: [TmrSmime] Hash holds one zero byte (no password) or the 32-byte
// GOST R 34.11-94 digest of the password text, unsalted, as other programs read it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/prompts.h"
#include "zcom_base.h"

namespace tmrconf {

constexpr size_t kDigestSize = 32;
// The prompt takes 127 characters, of which the first 126 count.
constexpr size_t kPasswordLimit = 127;
constexpr size_t kPasswordCounted = 126;

// The digest of the first 126 bytes (windows-1251) of the password text.
void PasswordDigest(const char *text, size_t length, uint8_t out[kDigestSize]);
// Compares in time independent of where the bytes differ.
bool SameDigest(const uint8_t *a, const uint8_t *b, size_t n);
// Overwrites memory the compiler may not skip.
void Wipe(void *data, size_t n);

struct GateResult {
  bool open;     // show the dialog
  int unlocked;  // 1 after a right password, 0 when none is set
};

// The gate before the full dialog: no stored password opens at once; otherwise one prompt,
// and "Неверный пароль" on a mismatch. A stored value of another length than 32 bytes never
// matches.
GateResult RunPasswordGate(PasswordPrompt &prompt, Messages &messages);

// Stores "no password" (one zero byte) or a digest; the file write's result.
ResultCode StoreNoPassword();
ResultCode StorePasswordDigest(const uint8_t digest[kDigestSize]);

}  // namespace tmrconf
