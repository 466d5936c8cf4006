// What FETCH and SEARCH need of a served message without its text: the size, ENVELOPE,
// BODY and BODYSTRUCTURE answers, the header block and how the text was made. Made once
// from the served text (the cleartext of a protected message) and kept in the view cache.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct message_view {
  uint64_t size = 0;          // bytes of the served text
  bool as_stored = false;     // the served text is the file as stored (no cleartext of its own)
  uint32_t open_status = 0;   // result of the opening pass (0 when it did not run)
  std::string header_block;   // the top-level header with the blank line that ends it
  std::string envelope;       // "(...)" of ENVELOPE
  std::string body;           // "(...)" of BODY
  std::string bodystructure;  // "(...)" of BODYSTRUCTURE

  // Bytes the view holds, for the cache's charge.
  size_t bytes() const;
};

// The view of a served text.
std::shared_ptr<const message_view> make_message_view(std::string_view text, bool as_stored,
                                                      uint32_t open_status);
