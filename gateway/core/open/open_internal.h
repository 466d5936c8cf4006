// Pieces of the opening path shared by its files.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/open/openctx.h"

namespace open_codes {
constexpr uint32_t kInvalidArg = 0x80070057u;         // E_INVALIDARG
constexpr uint32_t kStepFailed = 0xE0640002u;         // a step failed (with its own code)
constexpr uint32_t kFreeText = 0xE0640009u;           // "%s"
constexpr uint32_t kNotProcessed = 0xE064000Bu;       // not a protected message to open
constexpr uint32_t kDeclinedReceipts = 0xE0020013u;   // Cancel in the receipts dialog
constexpr uint32_t kDeclinedResult = 0xE0020014u;     // Cancel in the result sheet
constexpr uint32_t kRebuildAfterCancel = 0xE0020004u; // rebuild failure after Cancel
constexpr uint32_t kDecodeFailed = 0xE0030001u;       // decoder failure, wrong signature
constexpr uint32_t kBadFormat = 0xE0030011u;          // the container's format is wrong
}  // namespace open_codes

// Pushes 0xE0640002 with code, step and caller on stack 1; returns code.
uint32_t open_push(uint32_t code, const char *step, const char *caller);

// InProc with the folder lock that a show-results pass holds (null on the IMAP read pass).
uint32_t open_message(std::string &text, std::string &decoded, imapmes *record, int32_t archive,
                      std::recursive_mutex *folder_lock);

// Replaces the stored message file by new_text (atomically; the stored header fields that
// new_text lacks are kept) and makes the side file's size follow. stored_text is the text
// the file held. 0 or the failing step's code (pushed). Nothing is written when the
// message's side file is gone.
uint32_t rewrite_stored_message(openctx &ctx, const std::string &stored_text,
                                const std::string &new_text, std::string *written);
