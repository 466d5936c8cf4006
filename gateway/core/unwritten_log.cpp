/*
 * Registers a callback that writes each error entry the event log did not take as one debug-log
 * line, a null text as empty.
 */
#include "unwritten_log.h"

#include "jlog/jlog.h"
#include "zcom.h"

namespace gw {
namespace {

void to_debug_log(const ErrorEntry *entries, int32_t count, ResultCode failure) {
  for (int32_t i = 0; i < count; ++i)
    jlvl(1, "Not in the event log (0x%X): [0x%X] %s", failure, entries[i].code,
         entries[i].text != nullptr ? entries[i].text : "");
}

}  // namespace

void KeepUnwrittenLogEntries() { ZCOM_SetUnwrittenLogHook(to_debug_log); }

}  // namespace gw
