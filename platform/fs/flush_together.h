// Flushes run side by side. A journalling file system (ext4, xfs) makes a file's data and a
// folder's entries durable with a journal commit; flushes asked for one after another each wait
// for a commit of their own, while flushes waiting at the same time join one commit. So the
// steps that must all be on the disk before a reply (a message, its side file and their folder)
// are flushed together here, on a small crew of threads kept for the purpose, and the caller
// goes on when every one has finished. Where no crew thread can be had (a forked child, or
// threads refused) the flushes run one after another on the caller's thread.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace zv {

// Runs every step and gives back each step's result in results (in the steps' order), once all
// of them have ended. The caller runs steps itself while no crew thread has taken them, so a
// busy crew never holds it up. Steps must not throw.
void run_together(const std::vector<std::function<uint32_t()>> &steps,
                  std::vector<uint32_t> &results);

}  // namespace zv
