// The send-options question of an outgoing message, asked through the user-interface module.
// Tests replace the person answering it.
#pragma once
#include <cstdint>
#include <functional>

// 0 when the person confirmed (choice gets 1 encrypt and/or 2 sign), non-zero on Cancel
// (choice unchanged). output_flags are [TmrSmime] OutputMessageFlags.
int AskSendOptions(uint32_t output_flags, int &choice);

// Replaces the question by answer (an empty function restores the dialog).
using SendOptionsAnswer = std::function<int(uint32_t output_flags, int &choice)>;
void SetSendOptionsAnswer(SendOptionsAnswer answer);
