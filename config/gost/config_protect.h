// Protected configuration strings: GOST 28147-89 cipher feedback of the text followed by the
// first four bytes of the MAC of the plain text.
//
// The key and start value are a setting of the installation: the environment variable
// ZOLTAVEN_PROTECT_KEY names a file holding 80 hexadecimal digits (the 32 key bytes, then the
// 8 start-value bytes; blanks and line breaks ignored). Without the variable the installation
// default below applies. Every deliverable reads the same setting, so values written by one
// are read by the others.
#pragma once
#include <cstddef>
#include <cstdint>

struct ConfigProtectKey {
  uint32_t key[8];
  uint8_t iv[8];
};

// The installation default.
const ConfigProtectKey &DefaultConfigProtectKey();

// The key in force: 0 with the key, or -1 when ZOLTAVEN_PROTECT_KEY is set but its file cannot
// be read or does not hold exactly 80 hexadecimal digits (never a silent fall-back).
int LoadConfigProtectKey(ConfigProtectKey &out);

// out must hold n + 4 bytes; *out_len = n + 4 (0 for n = 0). 0, or -1 when the key setting
// cannot be read.
int ProtectConfigString(const uint8_t *text, size_t n, uint8_t *out, size_t *out_len);
// out must hold n - 4 bytes. -1 when n <= 4, when the MAC does not match or when the key
// setting cannot be read; then nothing is written to out.
int UnprotectConfigString(const uint8_t *in, size_t n, uint8_t *out, size_t *out_len);

// The same under an explicit key.
int ProtectConfigStringWith(const ConfigProtectKey &key, const uint8_t *text, size_t n,
                            uint8_t *out, size_t *out_len);
int UnprotectConfigStringWith(const ConfigProtectKey &key, const uint8_t *in, size_t n,
                              uint8_t *out, size_t *out_len);
