/*
 * Keeps one process-wide callback in an atomic pointer, so that setting and reporting may run on
 * different threads.
 */
#include "durable_watch.h"

#include <atomic>

namespace zv {

namespace {

std::atomic<durable_watch> g_watch{nullptr};

}  // namespace

void set_durable_watch(durable_watch watch) { g_watch.store(watch); }

void note_durable(const std::string &path) {
  if (durable_watch watch = g_watch.load()) watch(path);
}

}  // namespace zv
