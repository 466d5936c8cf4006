// The 32-byte secret the key-encryption key of session-key export and import is derived from.
// It is a setting of the installation: ZOLTAVEN_KEY_EXPORT_SECRET names a file holding 64
// hexadecimal digits (blanks and line breaks ignored); without the variable the built-in
// default applies. Export and import read the same setting, so buffers made on one
// installation import on another with the same setting.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zdms {

constexpr size_t kKeyExportSecretSize = 32;
constexpr const char *kKeyExportSecretVariable = "ZOLTAVEN_KEY_EXPORT_SECRET";

// 0 with the secret in out, or -1 when the variable is set and its file cannot be read or does
// not hold exactly 64 hexadecimal digits.
int load_key_export_secret(uint8_t out[kKeyExportSecretSize]);

}  // namespace zdms
