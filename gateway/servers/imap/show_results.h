// The show-results queue: IMAP connection threads queue messages whose \Seen changed
// (AddShresList); the show-results thread runs showres_read_file on the front item.
#pragma once
#include <string>

#include "core/open/openctx.h"

// Appends an item unless one with the same side-file path (ASCII case ignored) is queued.
void AddShresList(const std::string &folder, const imapmes &record);
// Registers the consumer pass with the show-results thread (gw::SetShowResPass).
void RegisterShowResults();
