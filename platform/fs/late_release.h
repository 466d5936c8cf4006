// Giving a file's blocks back off the caller's thread. A file renamed over, when that name was
// its last and nothing holds it open, is freed by the kernel inside the rename, and a file cut
// to nothing frees its blocks inside the cut; where the file system trims what it frees (ext4
// mounted with "discard") that call waits for the device, about a millisecond per file. A
// descriptor of the old file taken before the rename keeps it alive past the rename; closed on
// the release thread, it moves the freeing there. Names, texts and what reaches the disk are
// the same either way.
//
// The release thread is started on first use. Before this process forks, the thread finishes
// what it was given and ends, so the process forks with no thread of this module (a child of a
// process with threads should not start threads, and some checkers refuse it outright); the
// parent starts it again at its next use. A forked child starts none: it runs every job at once
// on the calling thread, as does a process where no thread can be started.
#pragma once
#include <cstddef>
#include <functional>

namespace zv {

// A descriptor (O_PATH: no permission needed, nothing read) of whatever fs_path names now, in
// the file system's encoding; -1 when it names nothing. Give it to release_later once the name
// no longer leads to it.
int hold_replaced(const char *fs_path);

// Closes fd on the release thread. A negative fd is ignored.
void release_later(int fd);

// Runs job on the release thread, after every job given before it; at once on the calling
// thread in a forked child, where no thread can be started, or when kReleaseMost jobs already
// wait. A job must not throw and must not wait for a later job.
void run_later(std::function<void()> job);

constexpr std::size_t kReleaseMost = 256;

// Jobs given and not finished yet.
std::size_t releases_waiting();

// Returns once every job given before the call has finished.
void finish_releases();

}  // namespace zv
