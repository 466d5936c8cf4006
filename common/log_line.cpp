/*
 * Turns values into log text without touching files or shared state. log_line builds a row,
 * sending host, module, severity and message through csv_field, while date, time and code go in
 * directly. log_file_name writes the period 1 number in the form log_file_number reads back, so
 * the two must change together.
 */
#include "log_line.h"

#include <cstdio>

namespace zv::log {

const char *severity_word(int severity, bool russian) {
  static const char *const kWords[2][3] = {
      {"Info", "Warning", "Error"},
      {"\xC8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xFF",                  // Информация
       "\xCF\xF0\xE5\xE4\xF3\xEF\xF0\xE5\xE6\xE4\xE5\xED\xE8\xE5",  // Предупреждение
       "\xCE\xF8\xE8\xE1\xEA\xE0"}};                                // Ошибка
  // Clamps the severity to a valid column: negative values count as Info, anything above 2 as
  // Error.
  int row = severity <= 0 ? 0 : (severity == 1 ? 1 : 2);
  return kWords[russian ? 1 : 0][row];
}

std::string log_file_name(std::string_view prefix, uint32_t period, const struct tm &when,
                          uint32_t n) {
  char tail[48];
  int y = when.tm_year + 1900, m = when.tm_mon + 1, d = when.tm_mday;
  switch (period) {
    // With prefix "app", number 12 gives "app12#.csv"; period 3 in March 2024 gives
    // "app202403.csv".
    case 1: std::snprintf(tail, sizeof tail, "%u#.csv", n); break;
    case 2: std::snprintf(tail, sizeof tail, "%04d.csv", y); break;
    case 3: std::snprintf(tail, sizeof tail, "%04d%02d.csv", y, m); break;
    case 4: std::snprintf(tail, sizeof tail, "%04d%02d%02d.csv", y, m, d); break;
    default: std::snprintf(tail, sizeof tail, ".csv"); break;
  }
  return std::string(prefix) + tail;
}

std::optional<uint32_t> log_file_number(std::string_view rest) {
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // Nine digits at most keep the value within 999999999, so neither the sum below nor a caller's
  // increment overflows 32 bits. "12#.csv" gives 12, while "012#.csv" and "#.csv" are refused.
  if (digits == 0 || digits > 9 || rest[0] == '0') return std::nullopt;
  if (rest.substr(digits) != "#.csv") return std::nullopt;
  uint32_t n = 0;
  for (size_t i = 0; i < digits; ++i) n = n * 10 + static_cast<uint32_t>(rest[i] - '0');
  return n;
}

std::string csv_field(std::string_view text, char delimiter) {
  if (text.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out.push_back('"');
  for (char c : text) {
    // With a comma as delimiter, the field a,"b" becomes "a,""b""".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string log_line(const struct tm &when, char delimiter, std::string_view host,
                     std::string_view module, const char *severity, uint32_t code,
                     std::string_view text) {
  char head[64];
  std::snprintf(head, sizeof head, "%02d.%02d.%04d%c%02d:%02d:%02d%c", when.tm_mday,
                when.tm_mon + 1, when.tm_year + 1900, delimiter, when.tm_hour, when.tm_min,
                when.tm_sec, delimiter);
  char hex[16];
  // The format has no width, so codes are not padded: 5 is written as 0x5.
  std::snprintf(hex, sizeof hex, "0x%0X", code);
  std::string line = head;
  line += csv_field(host, delimiter);
  line += delimiter;
  line += csv_field(module, delimiter);
  line += delimiter;
  line += csv_field(severity, delimiter);
  line += delimiter;
  line += hex;
  line += delimiter;
  line += csv_field(text, delimiter);
  // Line breaks inside a quoted field are kept, so one record can span several physical lines;
  // this LF ends the record.
  line += '\n';
  return line;
}

}  // namespace zv::log
