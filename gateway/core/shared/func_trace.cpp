/*
 * Writes the enter and exit lines of a traced function from constructors and destructors. The base
 * constructor copies the name and logs the enter line; each variant's own destructor logs the exit
 * line while the base's name and level still exist. Result pointers are kept, not followed, until
 * then, so the result variable must outlive the trace object.
 */
#include "func_trace.h"

#include <cstring>

#include "jlog/jlog.h"

namespace {

// A missing result pointer reads as 0 rather than crashing the exit path.
uint32_t read_result(const uint32_t *result) { return result ? *result : 0u; }

// int32_t and uint32_t may alias each other, so a signed result is read through the unsigned
// pointer.
const uint32_t *as_unsigned(const int32_t *result) {
  return reinterpret_cast<const uint32_t *>(result);
}

}  // namespace

func_trace_base::func_trace_base(const char *name, uint32_t level) : level_(level) {
  // A null name is traced as an empty one. A name of 1024 bytes or more is cut to 1023, which
  // leaves the last byte for the terminator.
  size_t n = name ? std::strlen(name) : 0;
  if (n >= sizeof name_) n = sizeof name_ - 1;
  if (n) std::memcpy(name_, name, n);
  name_[n] = '\0';
  jlvl(level_, "Enter %s", name_);
}

func_trace::func_trace(const char *name, uint32_t level) : func_trace_base(name, level) {}

func_trace::~func_trace() { jlvl(level_, "Exit %s", name_); }

func_trace_line::func_trace_line(const char *name, uint32_t level, uint32_t line)
    : func_trace_base(name, level), line_(line) {}

func_trace_line::~func_trace_line() { jlvl(level_, "Exit %s. Line: %u", name_, line_); }

func_trace_ret::func_trace_ret(const char *name, uint32_t level, const uint32_t *result)
    : func_trace_base(name, level), result_(result) {}

func_trace_ret::func_trace_ret(const char *name, uint32_t level, const int32_t *result)
    : func_trace_ret(name, level, as_unsigned(result)) {}

func_trace_ret::~func_trace_ret() {
  // Only the variable is seen here: returning an expression that was never stored in it logs the
  // old value. A signed -1 prints as 0xFFFFFFFF.
  jlvl(level_, "Exit %s; ret value: 0x%X", name_, read_result(result_));
}

func_trace_ret_line::func_trace_ret_line(const char *name, uint32_t level,
                                         const uint32_t *result, uint32_t line)
    : func_trace_base(name, level), result_(result), line_(line) {}

func_trace_ret_line::func_trace_ret_line(const char *name, uint32_t level,
                                         const int32_t *result, uint32_t line)
    : func_trace_ret_line(name, level, as_unsigned(result), line) {}

func_trace_ret_line::~func_trace_ret_line() {
  jlvl(level_, "Exit %s; ret value: 0x%X. Line: %u", name_, read_result(result_), line_);
}
