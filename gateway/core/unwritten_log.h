// Error-stack entries that the event log could not take go to the debug log instead.
#pragma once

namespace gw {

// Installs the keeper of unwritten stack-1 entries: each is written once to the debug log at
// level 1 with the log's failure, and the thread's stacks are emptied (see
// ZCOM_SetUnwrittenLogHook), so a worker thread's stacks do not grow pass after pass while
// the event log cannot be written. Called once the event log's parameters are loaded.
void KeepUnwrittenLogEntries();

}  // namespace gw
