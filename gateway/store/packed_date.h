// A message's internal date as IMAP writes it ("dd-Mmm-yyyy hh:mm:ss +zzzz", 26 characters,
// the day's first digit possibly a space) packed into one word, so that a record need not
// keep the text. Text of any other form is not packed and stays text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace packed_date {

// The packed form of text, or 0 when text is not exactly of that form (0 is never a packed
// date).
uint64_t pack(std::string_view text);
// Appends the text a packed date was made from.
void append(uint64_t packed, std::string &out);

}  // namespace packed_date
