// Work over a range split into slices run on a few threads at once: the store load of a large
// folder stats its side files this way, since each stat waits on the kernel alone.
#pragma once
#include <cstddef>
#include <functional>

namespace slices {

// At most this many threads work on one range, the caller's included.
constexpr unsigned kMaxThreads = 4;

// Runs work(begin, end) over consecutive slices covering [0, n), one per thread: the caller
// takes the first and threads - 1 threads (at most kMaxThreads - 1) take the others; returns
// once every slice is done. A slice whose thread cannot be started is run by the caller.
// work must be safe to run on several threads at once over disjoint slices.
void run(size_t n, unsigned threads, const std::function<void(size_t, size_t)> &work);

}  // namespace slices
