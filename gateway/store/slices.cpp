// Work over a range in slices on a few threads (see slices.h).
#include "store/slices.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace slices {

void run(size_t n, unsigned threads, const std::function<void(size_t, size_t)> &work) {
  const size_t count = std::max<size_t>(1, std::min<size_t>({threads, kMaxThreads, n}));
  const size_t step = (n + count - 1) / std::max<size_t>(count, 1);
  std::vector<std::thread> others;
  others.reserve(count - 1);
  for (size_t k = 1; k < count; ++k) {
    const size_t begin = k * step, end = std::min(n, begin + step);
    if (begin >= end) break;
    try {
      others.emplace_back(work, begin, end);
    } catch (const std::system_error &) {
      work(begin, end);  // no thread to spare: done here, in turn
    }
  }
  work(0, std::min(n, step));
  for (std::thread &t : others) t.join();
}

}  // namespace slices
