// The show-results queue itself, for the consumer pass and for tests: the front item is
// processed outside the queue's lock and removed afterwards, so a message that is being
// shown still counts as queued and is not queued a second time.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/open/openctx.h"

// Copies of the queued items, front first.
std::vector<shresitem> ShresListSnapshot();

// One pass of the consumer: runs open on a copy of the front item (without the queue's
// lock), logs a failure, then removes the item. false when the queue was empty.
bool ShowResultsPass(const std::function<uint32_t(const shresitem &)> &open);
