/*
 * Writes coded errors to the ZMSTACK stacks after moving three code facilities into one common
 * range; steps and crypto texts both pass through push_error.
 */
#include <cstdarg>

#include "smime_context.h"
#include "smime_errors.h"
#include "zcom.h"

namespace smime {

// Facility 3 numbers from 0x1B move up by 0x0C, which leaves 0x1B..0x26 to facility 0xB:
// 0xE00B0003 becomes 0xE06E001D. Codes of other facilities pass unchanged.
uint32_t remap_code(uint32_t code) {
  uint32_t severity = code & 0xC0000000u;
  uint32_t facility = (code >> 16) & 0x0FFFu;
  uint32_t number = code & 0xFFFFu;
  switch (facility) {
    case 3:
      if (number >= 0x1B) number += 0x0C;
      break;
    case 0xB:
      number += 0x1A;
      break;
    case 1:
      number += 0x15;
      break;
    default:
      return code;
  }
  return severity | 0x206E0000u | (number & 0xFFFFu);
}

int push_error(int mask, uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  ResultCode rc = ZMSTACK_WriteEx(mask, remap_code(code), args);
  va_end(args);
  return int32_t(rc) < 0 ? int(rc) : 0;
}

void push_step(const char *step, const char *function) {
  push_error(kStack1, kErrStep, step, function);
}

// The general text goes to both stacks, the debug text to stack 1 only.
void push_crypto_error(MHA_CTX *context) {
  CryptoApiContext *cca = context != nullptr ? context->Cca : nullptr;
  const char *text = CCA_get_text_error(cca);
  const char *debug = CCA_get_debug_error(cca);
  push_error(kStackBoth, kErrCrypto, text != nullptr ? text : "");
  push_error(kStack1, kErrCrypto, debug != nullptr ? debug : "");
}

void clear_errors(int mask) { ZMSTACK_Clear(mask); }

// The returned text is not used here, only freed.
void flush_log() {
  char *text = nullptr;
  ZMSTACK_Out(kStack1, &text);
  if (text != nullptr) ZMEM_free(text);
}

}  // namespace smime
