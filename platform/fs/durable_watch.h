// A watch on the writes that reach the disk before their call returns: write_file_atomic with
// FileSync::kDurable reports the path it made durable, sync_folder the folder whose entries
// it flushed (names made, renamed or removed in it). Tests use it to see that a record is
// on disk before the step that relies on it; without a watch the report costs one load.
#pragma once
#include <string>

namespace zv {

using durable_watch = void (*)(const std::string &path);

// Sets the watch (nullptr: none). Called from whichever thread made the write.
void set_durable_watch(durable_watch watch);
// Reports path to the watch, if one is set.
void note_durable(const std::string &path);

}  // namespace zv
