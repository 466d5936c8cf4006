// Sequence sets, uid sets and message flags: the pieces the message commands share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class thread_imap_ctx;
struct imap_command;

// Whether value lies in the set text ("1,3:5,7:*"); star is what "*" stands for. valid is
// set to false (and false returned) when an element is not "*" or a decimal number of at
// most 32 bits: such a set is refused rather than guessed at.
bool set_contains(std::string_view set, uint32_t value, uint32_t star, bool &valid);
// True when the set text can be read at all.
bool set_valid(std::string_view set);
// True when the set can be read and every value in it lies in 1..last, "*" standing for
// last (so no set is within an empty mailbox).
bool set_within(std::string_view set, uint32_t last);
// The set text of ascending values, runs written as ranges ("1:3,5").
std::string set_text(const std::vector<uint32_t> &ascending);

// Membership of a message number / uid in the set for the selected mailbox's private copy:
// 0 with found set, or the result of the "BAD Invalid sequence set" / "BAD Invalid uid set"
// reply that was sent (callers end the command on a non-zero result).
int in_sequence_set(thread_imap_ctx &ctx, const imap_command &cmd, std::string_view set,
                    int &found, uint32_t number);
int in_uid_set(thread_imap_ctx &ctx, const imap_command &cmd, std::string_view set, int &found,
               uint32_t uid);

// 1 and the bit ORed into flags when STORE accepts the name (not \Recent), else 0.
int store_flag_bit(uint32_t &flags, std::string_view name);
// 0 and the bit ORed in when APPEND accepts the name (\Recent too), else -1.
int append_flag_bit(uint32_t &flags, std::string_view name);
// " (" + names of the set bits in bit order + ")"; " ()" for none. $MDNSent is written as the
// keyword it is; the parsers above also take the older spelling \$MDNSent.
std::string flags_to_list(uint32_t flags);
// Position just past the ")" closing the first "(" at or after pos (nesting counted), or -1.
long skip_parens(std::string_view text, size_t pos);
