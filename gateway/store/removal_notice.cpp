/*
 * Holds one process-wide callback in an atomic pointer and calls it, on the removing thread, with
 * each message path reported.
 */
#include "store/removal_notice.h"

#include <atomic>

namespace store_notice {
namespace {
std::atomic<message_removed_fn> g_message_removed{nullptr};
}  // namespace

void set_message_removed(message_removed_fn fn) { g_message_removed.store(fn); }

void message_removed(const std::string &message_path) {
  if (const message_removed_fn fn = g_message_removed.load()) fn(message_path);
}

}  // namespace store_notice
