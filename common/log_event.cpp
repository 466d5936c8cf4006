// ZLOG_Event and the sink of stack 1: lines into the current log file.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "log_clock.h"
#include "log_line.h"
#include "log_sink.h"
#include "module_locks.h"

namespace zv::log {
namespace {

constexpr int kTextLimit = 4095;

uint32_t write_event(const OwnedParams &p, int severity, uint32_t code, const char *format,
                     va_list args) {
  // This one reading dates the line and also picks the log file, so a line written around midnight
  // lands in the file of its own date.
  struct tm when = calendar(now(), p.is_gmt);
  char text[kTextLimit + 1];
  int n = format ? std::vsnprintf(text, sizeof text, format, args) : -1;
  // A text that is too long is refused, not cut: 4094 characters pass, 4095 do not. A null format
  // ends here too.
  if (n < 0 || n >= kTextLimit) return ZE_LOG_FORMAT_MESSAGE;
  std::string host;
  uint32_t rc = computer_name(host);
  if (rc != 0) return rc;
  std::string line = log_line(when, p.delimiter, host, p.module,
                              severity_word(severity, GetLangID() == 1), code, text);
  return append_lines(p, when, &line, 1);
}

}  // namespace

ResultCode write_stack_entries(const ErrorEntry *entries, int32_t count) {
  // Held to the end because install deletes the parameters under this same lock. It has to be
  // recursive: append_lines takes it again.
  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
  const OwnedParams *p = module_params();
  if (p == nullptr || !p->has_file_name) return ZE_GENERAL_EMPTY;
  struct tm when = calendar(now(), p->is_gmt);
  std::string host;
  uint32_t rc = computer_name(host);
  if (rc != 0) return rc;
  const bool russian = GetLangID() == 1;
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // The top two bits of the code are its severity: 0x40000000 gives 1, a warning, while
    // 0x80000000 gives 2 and 0xC0000000 gives 3, both shown as errors.
    int severity = static_cast<int>(entries[i].code >> 30);
    lines.push_back(log_line(when, p->delimiter, host, p->module,
                             severity_word(severity, russian), entries[i].code,
                             entries[i].text ? entries[i].text : ""));
  }
  return append_lines(*p, when, lines.data(), lines.size());
}

}  // namespace zv::log

extern "C" {

ZV_EXPORT ResultCode ZLOG_EventEx(const LogParams *params, int severity, uint32_t code,
                                  const char *format, va_list arguments) {
  if (params != nullptr) {
    // Works on a private copy, so no lock is needed until append_lines takes it for the writing.
    zv::log::OwnedParams p = zv::log::from_caller(*params);
    if (!p.has_file_name) return ZE_GENERAL_EMPTY;
    return zv::log::write_event(p, severity, code, format, arguments);
  }
  std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
  const zv::log::OwnedParams *p = zv::log::module_params();
  if (p == nullptr || !p->has_file_name) return ZE_GENERAL_EMPTY;
  // Pass the installed object itself, not a copy: append_lines knows the process's own log by its
  // address, and only that log gets its folder made and its outages counted.
  return zv::log::write_event(*p, severity, code, format, arguments);
}

ZV_EXPORT ResultCode ZLOG_Event(const LogParams *params, int severity, uint32_t code,
                                const char *format, ...) {
  va_list args;
  va_start(args, format);
  ResultCode rc = ZLOG_EventEx(params, severity, code, format, args);
  va_end(args);
  return rc;
}

}  // extern "C"
