// Writing lines into the current log file: open (under the event-log lock, with retries
// while another writer holds the file), write, close.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "log_params.h"
#include "zcom_base.h"

namespace zv::log {

// Opens the file of the event's period, writes the header of the user's language when this
// open created it, writes every line of `lines` with one write each, and closes the file.
// Holds the event-log lock from the open to the close.
uint32_t append_lines(const OwnedParams &p, const struct tm &when, const std::string *lines,
                      size_t count);

// Forgets an outage of the process's own log (its parameters were replaced).
void forget_outage();

// The computer name (at most 260 bytes) or a Windows error code.
uint32_t computer_name(std::string &out);

// The hook through which ZMSTACK_Out(1, ...) writes stack 1: one line per entry with the
// module's parameters; 0xE0640001 when none were loaded.
ResultCode write_stack_entries(const ErrorEntry *entries, int32_t count);

}  // namespace zv::log
