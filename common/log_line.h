// The text of the event log, kept apart from its files: file names by period, the number
// search of period 1, severity words and the csv line.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zv::log {

// "Info", "Warning", "Error" (severity 2 and 3), or their Russian windows-1251 words.
const char *severity_word(int severity, bool russian);

// The file name for a period: "%s%d#.csv" (period 1, number n), "%s%04d.csv",
// "%s%04d%02d.csv", "%s%04d%02d%02d.csv", or "%s.csv" for any other period.
std::string log_file_name(std::string_view prefix, uint32_t period, const struct tm &when,
                          uint32_t n);

// The number of a period-1 file from what follows the file-name prefix: a decimal number of
// at least 1 without leading zero, followed by "#.csv". nullopt for anything else.
std::optional<uint32_t> log_file_number(std::string_view rest);

// One field as csv needs it: quoted, with quotes doubled, when it holds the delimiter, a
// quote, CR or LF; else as it is.
std::string csv_field(std::string_view text, char delimiter);

// The whole line with its LF: date, time, host, module, severity word, "0x" code, text.
std::string log_line(const struct tm &when, char delimiter, std::string_view host,
                     std::string_view module, const char *severity, uint32_t code,
                     std::string_view text);

}  // namespace zv::log
