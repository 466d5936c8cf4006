// Emptying the error stacks towards the user (one text) and the event log (a hook).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "errstack.h"
#include "message_table.h"

namespace zcom {
namespace {

std::atomic<ZCOM_EventLogHook> g_event_log_hook{nullptr};
std::atomic<ZCOM_UnwrittenLogHook> g_unwritten_hook{nullptr};

constexpr size_t kLineLimit = kMessageBufferSize - 1;  // one user line, at most 4095 chars
constexpr char kPrintCaption[] = "zcom";

// Appends one "[0x<code>] <text>\n" line, cut to kLineLimit characters, to *text
// (of length *length), growing it through the module's allocator.
ResultCode append_user_line(const ErrorEntry &entry, char **text, size_t *length) {
  char line[kMessageBufferSize];
  int n = std::snprintf(line, sizeof line, "[0x%0X] %s\n", entry.code, entry.text);
  if (n < 0) return ZE_GENERAL_EMPTY;
  size_t add = static_cast<size_t>(n) > kLineLimit ? kLineLimit : static_cast<size_t>(n);
  void *grown = nullptr;
  if (ZMEM_realloc(*length + add + 1, *text, &grown) != ZE_SUCCESS) return ZE_NO_MEMORY;
  *text = static_cast<char *>(grown);
  std::memcpy(*text + *length, line, add);
  *length += add;
  (*text)[*length] = '\0';
  return 0;
}

ResultCode user_text(char **text) {
  if (text == nullptr) return ZE_GENERAL_EMPTY;
  *text = nullptr;
  const ErrorStack &stack = thread_stack(1);
  size_t length = 0;
  for (int32_t i = 0; i < stack.count; ++i) {
    ResultCode rc = append_user_line(stack.entries[i], text, &length);
    if (rc != 0) return rc;
  }
  return 0;
}

// Without an event log in the process there is nowhere to write: the same failure as
// writing with no log parameters loaded, and stack 1 stays as it is. A log that fails hands
// the entries to the keeper when there is one; they then count as written.
ResultCode write_event_log() {
  const ErrorStack &stack = thread_stack(0);
  if (stack.count == 0) return 0;
  ZCOM_EventLogHook hook = g_event_log_hook.load();
  if (hook == nullptr) return ZE_GENERAL_EMPTY;
  const ResultCode rc = hook(stack.entries, stack.count);
  ZCOM_UnwrittenLogHook keeper = g_unwritten_hook.load();
  if (!ZV_FAILED(rc) || keeper == nullptr) return rc;
  keeper(stack.entries, stack.count, rc);
  return 0;
}

}  // namespace
}  // namespace zcom

extern "C" {

ZV_EXPORT void ZCOM_SetEventLogHook(ZCOM_EventLogHook hook) { zcom::g_event_log_hook.store(hook); }

ZV_EXPORT void ZCOM_SetUnwrittenLogHook(ZCOM_UnwrittenLogHook hook) {
  zcom::g_unwritten_hook.store(hook);
}

ZV_EXPORT ResultCode ZMSTACK_Out(int flags, char **text) {
  if ((flags & ZMSTACK_USER) != 0) {
    ResultCode rc = zcom::user_text(text);
    if (rc != 0) return rc;
  }
  if ((flags & ZMSTACK_LOG) != 0) {
    ResultCode rc = zcom::write_event_log();
    if (ZV_FAILED(rc)) return rc;
  }
  return ZMSTACK_Clear(flags & (ZMSTACK_LOG | ZMSTACK_USER));
}

ZV_EXPORT ResultCode RXPrintError(HWND owner, int flags) {
  char *text = nullptr;
  ResultCode rc = ZMSTACK_Out(flags, &text);
  if (rc != 0) {
    ZMEM_free(text);
    return rc;
  }
  if (text != nullptr) {
    ZCOM_MessageBox(owner, text, zcom::kPrintCaption, ZCOM_MB_ICONERROR | ZCOM_MB_SETFOREGROUND);
    ZMEM_free(text);
  }
  return 0;
}

}  // extern "C"
