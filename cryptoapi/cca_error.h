// The error recorder: every failure leaves its code, a user text and a debug text in the
// context.
#pragma once
#include <cstdint>

struct CryptoApiContext;

// The user's default language as a LANGID (0x419 Russian, 0x409 English, ...), from the
// locale settings LC_ALL, LC_MESSAGES and LANG; 0x409 when none names a language.
uint16_t CcaUserLangId();

// with_system_code appends the calling thread's last error of the crypto layer and its
// message. Arguments may be null (empty).
void RecordCcaError(CryptoApiContext *ctx, bool with_system_code, uint16_t code, const char *arg1,
                    const char *arg2, const char *failing_call, const char *operation);

// A heap copy (length + 4 bytes, freed with CCA_free), or null.
char *DuplicateErrorText(const char *text);
