// Entry and exit trace lines of a function. A trace object is the function's first local: it
// writes "Enter <name>" when made and its exit line when the function is left by any path,
// exceptions included. Lines go to the debug log through jlvl at the object's level.
#pragma once
#include <cstdint>

// Level of the traces written for every message converted, opened or protected (the
// message-conversion details): they stay out of the log at the default level 1, which keeps
// errors and main events.
constexpr uint32_t kTraceMessage = 2;

// What the four variants share: the function's name (copied, at most 1023 characters) and the
// level of both lines.
class func_trace_base {
 public:
  func_trace_base(const func_trace_base &) = delete;
  func_trace_base &operator=(const func_trace_base &) = delete;
  const char *name() const { return name_; }
  uint32_t level() const { return level_; }

 protected:
  func_trace_base(const char *name, uint32_t level);
  ~func_trace_base() = default;

  char name_[1024];
  uint32_t level_;
};

// Exit line "Exit <name>".
class func_trace : public func_trace_base {
 public:
  func_trace(const char *name, uint32_t level);
  ~func_trace();
};

// Exit line "Exit <name>. Line: <line>"; the function sets the line before each return.
class func_trace_line : public func_trace_base {
 public:
  func_trace_line(const char *name, uint32_t level, uint32_t line = 0);
  ~func_trace_line();
  void set_line(uint32_t line) { line_ = line; }

 private:
  uint32_t line_;
};

// Exit line "Exit <name>; ret value: 0x<result>"; the result is the variable the function
// returns, read when the exit line is written.
class func_trace_ret : public func_trace_base {
 public:
  func_trace_ret(const char *name, uint32_t level, const uint32_t *result);
  func_trace_ret(const char *name, uint32_t level, const int32_t *result);
  ~func_trace_ret();

 private:
  const uint32_t *result_;
};

// Exit line "Exit <name>; ret value: 0x<result>. Line: <line>".
class func_trace_ret_line : public func_trace_base {
 public:
  func_trace_ret_line(const char *name, uint32_t level, const uint32_t *result,
                      uint32_t line = 0);
  func_trace_ret_line(const char *name, uint32_t level, const int32_t *result,
                      uint32_t line = 0);
  ~func_trace_ret_line();
  void set_line(uint32_t line) { line_ = line; }

 private:
  const uint32_t *result_;
  uint32_t line_;
};
