// The further module contexts of a user, kept by the user's first context.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/crypto/cryptoctx.h"

struct cryptoctx::Extras {
  std::mutex lock;  // taken before the first context's lock, never after it
  std::vector<std::unique_ptr<cryptoctx>> made;
  bool refused = false;  // one could not be made: the first context serves alone from then on
  // Revocation-list refreshes of the first context (they may drop its personal certificate
  // or recipients' certificates), and how many of them the contexts in made were made after.
  std::atomic<uint32_t> refreshes{0};
  uint32_t made_after = 0;

  void end_stale();
};
