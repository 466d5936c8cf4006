// The further module contexts of a user, kept by the user's first context.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "core/crypto/cryptoctx.h"

struct cryptoctx::Extras {
  std::mutex lock;  // taken before the first context's lock, never after it
  std::vector<std::unique_ptr<cryptoctx>> made;
  bool refused = false;  // one could not be made: the first context serves alone from then on
};
