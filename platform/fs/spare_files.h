// Spare files: empty files kept in a folder under names no reader of the folder takes
// ("~spare-<pid>-<n>", see is_spare_name), so that a file that must appear under a new name is
// put there by a rename instead of being created. On ext4 a create allocates an inode, which
// costs most when files were deleted shortly before (the allocator passes over recently freed
// inodes and reads the inode table to find them); a rename in the same folder allocates
// nothing. A folder that keeps spares has them made ahead of need on a thread of its own, and
// a file leaving the folder can be kept as a spare instead of being deleted.
//
// A spare never holds data where it is taken: a file is cut to nothing as it becomes a spare
// and again as it is taken. Spares left by a kill are harmless: no reader takes them, and the
// next run that keeps spares in the folder takes them into its pool (emptied).
// A name is taken by one rename, which only one taker can make; a taker that finds its target
// name existing gets the "file exists" error as an exclusive create would. A forked child
// takes what its parent had pooled and makes no spares of its own.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// Whether name (a file name without its folder) is a spare's name.
bool is_spare_name(std::string_view name);

// From now on folder keeps up to kSpareTarget spares, made on a thread of its own; the spares
// an earlier run left there join the pool. Later calls for the same folder do nothing.
// workshop, when given, is a folder on the same file system that no reader lists (made when
// missing): spares are created there and moved into folder, so that a create's search for a
// free inode never holds folder's lock (every create, rename and removal in folder waits for
// it).
void keep_spares(const std::string &folder, const std::string &workshop = std::string());

// Whether folder keeps spares (keep_spares was called for it).
bool keeps_spares(const std::string &folder);

constexpr std::size_t kSpareTarget = 64;
// A folder's pool takes files given back (remove_or_keep) up to this many spares.
constexpr std::size_t kSpareMost = 128;

// Opens a new, empty file at path for writing (fd receives the descriptor, O_CLOEXEC). When
// path's folder keeps spares and has one, the spare is renamed to path (never replacing a
// file); else the file is created exclusively. Either way 0x80070050 when path exists.
uint32_t open_new_file(const std::string &path, int &fd, mode_t mode = 0600);

// Takes the file at path out of its folder: when the folder keeps spares and its pool has
// room, the file is renamed to a spare's name and then cut to nothing (so its old name never
// shows an emptied file); else it is removed. 0x80070002 when path is not there.
uint32_t remove_or_keep(const std::string &path);

// Spares in folder's pool now (0 when the folder keeps none).
std::size_t spare_count(const std::string &folder);

// Stops making spares and forgets every folder's pool; the spare files stay where they are.
// For tests that start over.
void forget_spares();

}  // namespace zv
