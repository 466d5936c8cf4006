/*
 * Asks for the send options through a replaceable function, or through the dialog when none is
 * set.
 */
#include "core/crypto/send_options.h"

#include <mutex>

#include "core/ui/ui_module.h"

namespace {

std::mutex g_answer_lock;
SendOptionsAnswer g_answer;

}  // namespace

void SetSendOptionsAnswer(SendOptionsAnswer answer) {
  std::lock_guard<std::mutex> hold(g_answer_lock);
  g_answer = std::move(answer);
}

int AskSendOptions(uint32_t output_flags, int &choice) {
  SendOptionsAnswer answer;
  {
    // Copied out so that the answer runs unlocked and may itself call SetSendOptionsAnswer.
    std::lock_guard<std::mutex> hold(g_answer_lock);
    answer = g_answer;
  }
  if (answer) return answer(output_flags, choice);
  return gw::ui::GetUserInput(nullptr, output_flags, &choice);
}
