// Header fields of a stored message that its rewritten form does not make itself (Received,
// Return-Path, References, In-Reply-To, Reply-To, List-*, ...): the neutral form carries only
// sender, recipients, subject, date, Message-ID and the notification hash, so a message
// rewritten from it would lose the rest.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// At most this many bytes of a stored header block are examined.
constexpr size_t kMaxKeptHeaderScan = 1u << 20;

// The rewritten text with every top-level field of the stored text put in front of its own
// fields (in the stored order, lines ending in CR LF) whose name (letter case ignored) the
// rewritten header lacks. Content-* fields and MIME-Version describe the stored body and are
// never kept.
std::string keep_stored_headers(std::string_view stored, std::string_view rewritten);
