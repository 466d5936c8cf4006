// Error reporting of the module: every failing step pushes entries onto the calling
// thread's error stacks. The module's own codes (facility 3), its compressor's (facility 1)
// and its NSG codes (facility 0xB) are moved into block 110 of the message table.
#pragma once
#include <cstdint>

struct MHA_CTX;

namespace smime {

constexpr int kStack1 = 1;  // the event-log stack
constexpr int kStack2 = 2;  // the user-text stack
constexpr int kStackBoth = 3;

// Module codes (as pushed; recorded after remap_code).
constexpr uint32_t kErrCrypto = 0xE0030001u;       // "Cryptographic subsystem error: %s"
constexpr uint32_t kErrNoMemory = 0xE0030002u;     // "Not enough memory"
constexpr uint32_t kErrCreateFile = 0xE0030003u;   // "Cannot create file: %s"
constexpr uint32_t kErrWriteTemp = 0xE0030004u;    // "Cannot write to temp file"
constexpr uint32_t kErrDate = 0xE0030005u;         // "Date conversion error"
constexpr uint32_t kErrConfigRead = 0xE003000Bu;   // config file, section, parameter
constexpr uint32_t kErrAddressType = 0xE003000Cu;  // "No address type (%s)"
constexpr uint32_t kErrWriteFile = 0xE003000Du;    // "Cannot write to file %s"
constexpr uint32_t kErrCloseFile = 0xE003000Eu;    // "Cannot close file %s"
constexpr uint32_t kErrArchiveFlag = 0xE003000Fu;  // archive flag (%s) registry (%s)
constexpr uint32_t kErrCreateDir = 0xE0030010u;    // "Error creating directory: %s"
constexpr uint32_t kErrFormat = 0xE0030011u;       // S/MIME format: not found (%s)
constexpr uint32_t kErrStep = 0xE0030015u;         // "Error in function %s. Calling ..."
constexpr uint32_t kErrNoRecipient = 0xE0030019u;  // "Error no recipient for encryption "
constexpr uint32_t kErrRegistryKey = 0xE003001Au;  // "Error get registry key"
// Codes of the detached note signatures (NSG_*), facility 0xB.
constexpr uint32_t kErrNoteNoMemory = 0xE00B0001u;  // "Not enough memory"
constexpr uint32_t kErrNoteStep = 0xE00B0003u;      // "Error in function %s. Calling ..."

// The code as it is recorded: facility 3, 1 and 0xB move into facility 110.
uint32_t remap_code(uint32_t code);
// Pushes code (remapped) with its printf arguments onto the stacks of mask.
int push_error(int mask, uint32_t code, ...);
// 0xE0030015 "step" "function" on stack 1.
void push_step(const char *step, const char *function);
// The crypto module's user text (both stacks) and debug text (stack 1) under 0xE0030001.
void push_crypto_error(MHA_CTX *context);
void clear_errors(int mask);
// Stack 1 into the event log.
void flush_log();

}  // namespace smime
